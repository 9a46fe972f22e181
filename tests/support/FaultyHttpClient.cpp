/*
 * Spoils chosen requests sent to an inner HttpClient. take picks the first rule whose urlPart
 * occurs in the URL and uses up one of its times. For start, the caller's callbacks are wrapped so
 * the body can be cut, garbled or stripped of its length. Every event goes through later, which
 * delays it on the loop and drops it once the Spoiled task is over. fetch applies the same faults
 * to a blocking result, without delay.
 */
#include "support/FaultyHttpClient.h"

#include <memory>

namespace norva::test {
namespace {

HttpError cutOff() { return {18, "transfer closed with outstanding read data remaining"}; }

std::string garbled(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(c ^ 0x5A);
  return out;
}

// One spoiled request: its own cancel flag, so that no callback follows a cancel
// even when events were already on their way through the delay.
struct Spoiled final : HttpTask {
  std::shared_ptr<HttpTask> inner;
  // Set by cancel or by the delivered failure; every delayed event checks it before running.
  std::shared_ptr<bool> over = std::make_shared<bool>(false);
  void cancel() override {
    *over = true;
    if (inner) inner->cancel();
  }
};

}  // namespace

void FaultyHttpClient::add(HttpFault fault, std::string urlPart, size_t times) {
  rules_.push_back({std::move(fault), std::move(urlPart), times});
}

std::optional<HttpFault> FaultyHttpClient::take(const std::string& url) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (url.find(it->urlPart) == std::string::npos) continue;
    HttpFault fault = it->fault;
    // left counts down only when it is nonzero: times 2 erases the rule on its second match, while
    // 0 keeps it. An empty urlPart matches every URL, because find("") is 0.
    if (it->left > 0 && --it->left == 0) rules_.erase(it);
    ++spoiled_;
    return fault;
  }
  return std::nullopt;
}

std::shared_ptr<HttpTask> FaultyHttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
  auto fault = take(request.url);
  if (!fault) return inner_.start(std::move(request), std::move(callbacks));

  auto task = std::make_shared<Spoiled>();
  auto over = task->over;
  auto cb = std::make_shared<HttpCallbacks>(std::move(callbacks));
  RunLoop* loop = &loop_;
  const auto delay = fault->delay;
  // Runs `event` after the fault's delay, unless the request is over by then.
  auto later = [loop, over, delay](std::function<void()> event) {
    // With no delay the event runs at once, so an error fault calls onFailure before start
    // returns.
    if (delay.count() == 0) {
      if (!*over) event();
      return;
    }
    loop->postDelayed(delay, [over, event = std::move(event)] {
      if (!*over) event();
    });
  };
  auto fail = [cb, over, later](HttpError e) {
    // over is set as the failure is delivered, so events queued after it are dropped.
    later([cb, over, e] {
      *over = true;
      if (cb->onFailure) cb->onFailure(e);
    });
  };
  if (fault->error) {
    fail(*fault->error);
    return task;
  }

  auto received = std::make_shared<size_t>(0);
  // Weak, so the wrapping callbacks do not keep the task alive.
  std::weak_ptr<Spoiled> weak = task;
  HttpCallbacks spoiled;
  spoiled.onResponse = [cb, later, f = *fault](const HttpResponseHead& head) {
    HttpResponseHead h = head;
    if (f.dropLength) h.expectedLength.reset();
    later([cb, h] {
      if (cb->onResponse) cb->onResponse(h);
    });
  };
  spoiled.onData = [cb, later, fail, received, weak, over, f = *fault](std::string_view chunk) {
    if (*over) return;
    std::string bytes(chunk);
    bool cut = false;
    if (f.cutAfter) {
      // room is what may still pass. With cutAfter 10, 6 bytes received and an 8-byte chunk, 4
      // bytes are kept and the body is cut. A chunk that exactly fills room also cuts.
      const size_t room = *f.cutAfter > *received ? *f.cutAfter - *received : 0;
      if (bytes.size() >= room) {
        bytes.resize(room);
        cut = true;
      }
    }
    *received += bytes.size();
    if (f.garble) bytes = garbled(bytes);
    if (!bytes.empty()) {
      later([cb, bytes] {
        if (cb->onData) cb->onData(bytes);
      });
    }
    if (cut) {
      // The inner request is cancelled so that nothing more arrives after the cut.
      if (auto t = weak.lock(); t && t->inner) t->inner->cancel();
      fail(cutOff());
    }
  };
  spoiled.onFinish = [cb, later, fail, received, f = *fault] {
    // A body that reached cutAfter fails rather than finishing.
    if (f.cutAfter && *received >= *f.cutAfter) return fail(cutOff());
    later([cb] {
      if (cb->onFinish) cb->onFinish();
    });
  };
  spoiled.onFailure = [fail](const HttpError& e) { fail(e); };
  task->inner = inner_.start(std::move(request), std::move(spoiled));
  return task;
}

HttpResult FaultyHttpClient::fetch(HttpRequest request) {
  auto fault = take(request.url);
  if (!fault) return inner_.fetch(std::move(request));
  // An error fault returns without asking the inner client.
  if (fault->error) return HttpResult{fault->error, {}, {}};
  HttpResult r = inner_.fetch(std::move(request));
  if (r.error) return r;
  if (fault->dropLength) r.head.expectedLength.reset();
  // The body is truncated to cutAfter bytes and the head is kept.
  if (fault->cutAfter && r.body.size() >= *fault->cutAfter)
    return HttpResult{cutOff(), r.head, r.body.substr(0, *fault->cutAfter)};
  if (fault->garble) r.body = garbled(r.body);
  return r;
}

}  // namespace norva::test
