/*
 * Keeps one list of registrations, each with an id, name, owner, shared handler and shared alive
 * flag, all under one mutex. post copies the matching handlers and flags under the lock, then
 * calls them with the lock released, so a handler may add or remove observers. Removal clears the
 * shared flag, and post rereads it before each call, so a removed observer is skipped.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace norva {

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, Handler handler,
                                                               const void* owner) {
  MutexLock lock(mu_);
  // Ids count up from 1, one per registration: the first observer gets 1, the second 2.
  ObserverId id = next_++;
  entries_.push_back({id, std::move(name), owner, std::make_shared<Handler>(std::move(handler)),
                      std::make_shared<bool>(true)});
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  MutexLock lock(mu_);
  // The flag is cleared before the entry is erased because a post already holding a snapshot keeps
  // the shared flag alive and must see false.
  std::erase_if(entries_, [&](Entry& e) {
    if (e.id != id) return false;
    *e.alive = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, std::optional<std::string> name) {
  MutexLock lock(mu_);
  std::erase_if(entries_, [&](Entry& e) {
    // An absent name matches every name, so removeObserver(owner) drops all of the owner's
    // entries; a nullptr owner matches entries added without one.
    if (e.owner != owner || (name && e.name != *name)) return false;
    *e.alive = false;
    return true;
  });
}

void NotificationCenter::post(const std::string& name, std::optional<Value> object,
                              std::optional<Value> userInfo) {
  // Deliver to a snapshot so handlers can change registrations; the alive flag
  // skips any that were removed meanwhile.
  std::vector<std::pair<std::shared_ptr<Handler>, std::shared_ptr<bool>>> targets;
  {
    MutexLock lock(mu_);
    for (auto& e : entries_)
      if (e.name == name) targets.emplace_back(e.handler, e.alive);
  }
  Notification n{name, std::move(object), std::move(userInfo)};
  // The tap sees each notification before any observer, with the lock released.
  if (tap_) tap_(n);
  for (auto& [handler, alive] : targets) {
    bool stillThere;
    {
      // The flag is reread right before each call, so a removal made by an earlier handler in this
      // same delivery takes effect at once.
      MutexLock lock(mu_);
      stillThere = *alive;
    }
    if (stillThere) (*handler)(n);
  }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  MutexLock lock(mu_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.name == name; });
}

}  // namespace norva
