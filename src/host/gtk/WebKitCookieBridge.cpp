/*
 * Mirrors cookies between the shell's CookieStore and a WebKit cookie manager, using synced_ as
 * the last state both sides agreed on. Engine "changed" signals and pullFromEngine request a pull,
 * and pushToEngine requests a push. kick starts one step at a time, pulls first, and each finished
 * step runs its waiters and then calls kick again, so requests made meanwhile are picked up. Each
 * async WebKit call carries a heap Pending that finishPending frees; its callback is dropped once
 * the destructor clears the shared alive flag. Cookies are keyed by name, domain and path, and
 * expiry is compared to the whole second.
 */
#include "host/gtk/WebKitCookieBridge.h"

#include <webkit/webkit.h>

namespace norva {
namespace {

// Heap record handed to each async WebKit call as user data. The weak_ptr lets a late completion
// see that the bridge is gone without touching the bridge.
struct Pending {
  WebKitCookieBridge* bridge;
  std::weak_ptr<bool> alive;
  std::function<void(GObject*, GAsyncResult*)> then;
};

void finishPending(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the record on every path, including the early return below.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  auto alive = p->alive.lock();
  if (!alive || !*alive) return;  // the bridge is gone (shutdown)
  p->then(source, result);
}

// Drops the sub-second part: 12.7 s since the epoch becomes 12 s, which is what survives a round
// trip through unix seconds in fromSoup and toSoup.
std::chrono::system_clock::time_point toSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

}  // namespace

// Takes its own reference on the manager and releases it in the destructor, so manager_ stays
// valid for every call made through it.
WebKitCookieBridge::WebKitCookieBridge(WebKitCookieManager* manager, CookieStore& store, Log& log)
    : manager_(WEBKIT_COOKIE_MANAGER(g_object_ref(manager))), store_(store), log_(log) {
  changedHandler_ = g_signal_connect(manager_, "changed", G_CALLBACK(onChanged), this);
}

// Clearing the flag first makes completions still queued in the main loop return in finishPending
// instead of calling lambdas that capture this.
WebKitCookieBridge::~WebKitCookieBridge() {
  *alive_ = false;
  g_signal_handler_disconnect(manager_, changedHandler_);
  g_object_unref(manager_);
}

// Every engine change asks for a full pull with no waiter; while a step is in flight, repeated
// changes only set wantPull_ again and so merge into one later pull.
void WebKitCookieBridge::onChanged(WebKitCookieManager*, void* self) {
  static_cast<WebKitCookieBridge*>(self)->pullFromEngine();
}

// A null name, value or domain becomes an empty string, and a null path becomes "/", the same
// default that toSoup applies; no expiry leaves expires empty.
Cookie WebKitCookieBridge::fromSoup(SoupCookie* c) {
  Cookie out;
  out.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
  out.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
  out.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
  out.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "/";
  // The expiry passes through unix seconds, so any sub-second part is lost here.
  if (GDateTime* expires = soup_cookie_get_expires(c))
    out.expires = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
  out.secure = soup_cookie_get_secure(c);
  out.httpOnly = soup_cookie_get_http_only(c);
  return out;
}

// The cookie is created with max-age -1, a session cookie in libsoup; an expiry set below replaces
// that.
SoupCookie* WebKitCookieBridge::toSoup(const Cookie& c) {
  SoupCookie* out = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(),
                                    c.path.empty() ? "/" : c.path.c_str(), -1);
  if (c.expires) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.expires->time_since_epoch()).count();
    // GLib returns null for a time it cannot represent; the cookie then stays a session cookie.
    GDateTime* when = g_date_time_new_from_unix_utc(seconds);
    if (when) {
      soup_cookie_set_expires(out, when);
      g_date_time_unref(when);
    }
  }
  soup_cookie_set_secure(out, c.secure);
  soup_cookie_set_http_only(out, c.httpOnly);
  return out;
}

bool WebKitCookieBridge::same(const Cookie& a, const Cookie& b) {
  auto seconds = [](const std::optional<std::chrono::system_clock::time_point>& t) {
    return t ? std::optional(toSeconds(*t)) : std::nullopt;
  };
  return a.name == b.name && a.value == b.value && a.domain == b.domain && a.path == b.path &&
         seconds(a.expires) == seconds(b.expires) && a.secure == b.secure && a.httpOnly == b.httpOnly;
}

// Callbacks are taken by value, so waiters queued while they run go to the member lists and wait
// for a later step; empty functions are skipped.
void WebKitCookieBridge::runAll(std::vector<std::function<void()>> callbacks) {
  for (auto& f : callbacks)
    if (f) f();
}

// The counter catches removals: with store {A} and synced_ {A, B}, A matches, kept is 1 and
// synced_ holds 2, so the store has changed.
bool WebKitCookieBridge::storeChanged() const {
  auto cookies = store_.all();
  size_t kept = 0;
  for (const auto& c : cookies) {
    auto it = synced_.find(keyOf(c));
    if (it == synced_.end() || !same(it->second, c)) return true;
    ++kept;
  }
  return kept != synced_.size();
}

void WebKitCookieBridge::pushToEngine(std::function<void()> done) {
  // Nothing of the shell's to copy: the caller goes on at once, whatever the
  // engine is busy with (navigations are held only for a real change).
  if (!wantPush_ && !storeChanged()) {
    if (done) done();
    return;
  }
  // An empty done is queued too and skipped by runAll. Once a push is pending, later callers join
  // it without checking the store again.
  pushWaiters_.push_back(std::move(done));
  wantPush_ = true;
  kick();
}

void WebKitCookieBridge::pullFromEngine(std::function<void()> done) {
  if (done) pullWaiters_.push_back(std::move(done));
  wantPull_ = true;
  kick();
}

// Only one step runs at a time. A pull goes first, so the push that follows is computed against a
// store that already holds the engine's latest cookies.
void WebKitCookieBridge::kick() {
  if (inFlight_ > 0) return;
  if (wantPull_) {
    wantPull_ = false;
    startPull();
  } else if (wantPush_) {
    wantPush_ = false;
    startPush();
  }
}

void WebKitCookieBridge::startPull() {
  // Waiters are taken now: those added while the read is in flight wait for the next pull, which
  // wantPull_ will start.
  auto waiters = std::move(pullWaiters_);
  pullWaiters_.clear();
  // Holds off kick until the read's callback resets the counter.
  inFlight_ = 1;
  auto* pending = new Pending{this, alive_, [this, waiters](GObject*, GAsyncResult* result) mutable {
                                GError* error = nullptr;
                                GList* list = webkit_cookie_manager_get_all_cookies_finish(manager_, result, &error);
                                if (error) {
                                  log_.f("web cookies unreadable: {}", error->message);
                                  g_error_free(error);
                                } else {
                                  // Cookies with the same key collapse into one entry, and the
                                  // last one read wins.
                                  std::map<Key, Cookie> engine;
                                  for (GList* l = list; l; l = l->next) {
                                    Cookie c = fromSoup(static_cast<SoupCookie*>(l->data));
                                    engine[keyOf(c)] = std::move(c);
                                  }
                                  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                                  bool changed = false;
                                  // Only cookies that are new or differ from the last agreed state
                                  // are written to the store, so an unchanged engine cookie never
                                  // rewrites the store.
                                  for (auto& [k, c] : engine) {
                                    auto it = synced_.find(k);
                                    if (it != synced_.end() && same(it->second, c)) continue;
                                    store_.set(c);
                                    synced_[k] = c;
                                    changed = true;
                                  }
                                  // A key in synced_ that the engine no longer returns was deleted
                                  // there, so it is removed from the store and forgotten.
                                  for (auto it = synced_.begin(); it != synced_.end();) {
                                    if (engine.count(it->first)) {
                                      ++it;
                                      continue;
                                    }
                                    store_.remove(it->second.name, it->second.domain, it->second.path);
                                    it = synced_.erase(it);
                                    changed = true;
                                  }
                                  if (changed && onStoreChanged) onStoreChanged();
                                }
                                // After a read error the store and synced_ stay as they were, but
                                // the waiters still run.
                                inFlight_ = 0;
                                runAll(std::move(waiters));
                                kick();
                              }};
  webkit_cookie_manager_get_all_cookies(manager_, nullptr, finishPending, pending);
}

// synced_ is updated here, before the engine answers, and a call that fails is only logged; that
// entry is not undone.
void WebKitCookieBridge::startPush() {
  auto waiters = std::move(pushWaiters_);
  pushWaiters_.clear();
  std::map<Key, Cookie> store;
  for (auto& c : store_.all()) store[keyOf(c)] = c;
  std::vector<Cookie> add, remove;
  for (auto& [k, c] : store) {
    auto it = synced_.find(k);
    if (it != synced_.end() && same(it->second, c)) continue;
    add.push_back(c);
    synced_[k] = c;
  }
  for (auto it = synced_.begin(); it != synced_.end();) {
    if (store.count(it->first)) {
      ++it;
      continue;
    }
    remove.push_back(it->second);
    it = synced_.erase(it);
  }
  // With nothing to send, the waiters run at once and kick moves on to any pending step.
  if (add.empty() && remove.empty()) {
    runAll(std::move(waiters));
    kick();
    return;
  }
  // One count per engine call. With 2 additions and 1 removal the count is 3, and the waiters run
  // when the third call completes.
  inFlight_ = static_cast<int>(add.size() + remove.size());
  // Shared, so every call's lambda refers to the one list that the last completion runs.
  auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(waiters));
  auto finishOne = [this, shared](bool ok, const char* what, GError* error) {
    if (!ok && error) log_.f("web cookie not {}: {}", what, error->message);
    // The error is freed whether or not the call reported success.
    if (error) g_error_free(error);
    if (--inFlight_ > 0) return;
    runAll(std::move(*shared));
    kick();
  };
  for (const auto& c : add) {
    SoupCookie* soup = toSoup(c);
    auto* pending = new Pending{this, alive_, [this, finishOne](GObject*, GAsyncResult* result) {
                                  GError* error = nullptr;
                                  bool ok = webkit_cookie_manager_add_cookie_finish(manager_, result, &error);
                                  finishOne(ok, "stored", error);
                                }};
    webkit_cookie_manager_add_cookie(manager_, soup, nullptr, finishPending, pending);
    soup_cookie_free(soup);
  }
  for (const auto& c : remove) {
    // The removal is built from the cookie last agreed on, so it names the same name, domain and
    // path the engine was given.
    SoupCookie* soup = toSoup(c);
    auto* pending = new Pending{this, alive_, [this, finishOne](GObject*, GAsyncResult* result) {
                                  GError* error = nullptr;
                                  bool ok = webkit_cookie_manager_delete_cookie_finish(manager_, result, &error);
                                  finishOne(ok, "removed", error);
                                }};
    webkit_cookie_manager_delete_cookie(manager_, soup, nullptr, finishPending, pending);
    soup_cookie_free(soup);
  }
}

}  // namespace norva
