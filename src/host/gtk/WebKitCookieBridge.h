// WebKitCookieBridge: keeps the shell's cookie store and the web engine's cookie
// manager in step, both ways. Cookies the pages receive reach the shell's store
// (and so the archive the shell keeps across launches); cookies the shell sets or
// restores reach the pages before their next navigation.
//
// Both sides are compared with what was last seen on both ("synced"), so each
// change travels once and in one direction: a cookie changed in the engine is
// copied to the store, one changed in the store is copied to the engine, one
// that disappears from either side is removed from the other.
//
// Owned by the web view factory. Main thread only.
#pragma once

#include "platform/CookieStore.h"
#include "platform/Log.h"

#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

typedef struct _WebKitCookieManager WebKitCookieManager;
typedef struct _SoupCookie SoupCookie;

namespace norva {

class WebKitCookieBridge {
 public:
  WebKitCookieBridge(WebKitCookieManager* manager, CookieStore& store, Log& log);
  ~WebKitCookieBridge();
  WebKitCookieBridge(const WebKitCookieBridge&) = delete;
  WebKitCookieBridge& operator=(const WebKitCookieBridge&) = delete;

  // Copies the store's changes to the engine; `done` runs once the engine has
  // them (at once when there is nothing to copy).
  void pushToEngine(std::function<void()> done);
  // Reads the engine's cookies and copies its changes to the store; `done`
  // runs afterwards.
  void pullFromEngine(std::function<void()> done = {});
  bool busy() const { return inFlight_ > 0 || wantPull_ || wantPush_; }
  // Called after every change the store received from the engine.
  std::function<void()> onStoreChanged;

  static Cookie fromSoup(SoupCookie* cookie);
  // A new SoupCookie (caller frees it with soup_cookie_free).
  static SoupCookie* toSoup(const Cookie& cookie);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  static Key keyOf(const Cookie& c) { return {c.name, c.domain, c.path}; }
  // Two cookies as the engine can hold them (expiry to the second).
  static bool same(const Cookie& a, const Cookie& b);
  // The store differs from what both sides last agreed on.
  bool storeChanged() const;
  // Starts the next pending step when nothing is in flight; a pull goes first.
  void kick();
  void startPull();
  void startPush();
  static void runAll(std::vector<std::function<void()>> callbacks);
  static void onChanged(WebKitCookieManager* manager, void* self);

  WebKitCookieManager* manager_;
  CookieStore& store_;
  Log& log_;
  std::map<Key, Cookie> synced_;
  int inFlight_ = 0;
  bool wantPull_ = false;
  bool wantPush_ = false;
  std::vector<std::function<void()>> pullWaiters_;
  std::vector<std::function<void()>> pushWaiters_;
  unsigned long changedHandler_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva
