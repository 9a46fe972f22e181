// NotificationCenter: named in-process notifications, delivered synchronously on
// the posting thread, each carrying an optional object and optional user info.
//
// One per app instance (the "default centre"), owned by the Env's owner. Thread-safe.
// Observers may add or remove observers — themselves or others — while a
// notification is being delivered: an observer removed during delivery is not
// called afterwards, one added during delivery first hears the next post.
#pragma once

#include "base/Mutex.h"
#include "base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva {

struct Notification {
  std::string name;
  std::optional<Value> object;    // none = nil
  std::optional<Value> userInfo;  // none = no user info
};

class NotificationCenter {
 public:
  using ObserverId = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  // `owner` groups registrations so they can be removed together.
  ObserverId addObserver(std::string name, Handler handler, const void* owner = nullptr);
  void removeObserver(ObserverId id);
  // Every registration of `owner`, or only those for `name` when one is given.
  void removeObserver(const void* owner, std::optional<std::string> name = std::nullopt);

  void post(const std::string& name, std::optional<Value> object = std::nullopt,
            std::optional<Value> userInfo = std::nullopt);

  std::size_t observerCount(const std::string& name) const;
  // Sees every notification before its observers (tracing tools); set once at start.
  void setTap(Handler tap) { tap_ = std::move(tap); }

 private:
  struct Entry {
    ObserverId id;
    std::string name;
    const void* owner;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<bool> alive;
  };
  mutable Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  ObserverId next_ GUARDED_BY(mu_) = 1;
  Handler tap_;
};

}  // namespace norva
