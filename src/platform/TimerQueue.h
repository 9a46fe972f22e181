// TimerQueue: the ordered due-list behind a RunLoop — tasks by due time, ties in
// posting order, cancellable by id. Not thread-safe: the loop holds its own lock.
#pragma once

#include "platform/RunLoop.h"

#include <map>
#include <optional>
#include <utility>

namespace norva {

class TimerQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RunLoop::TimerId add(TimePoint due, RunLoop::Task task) {
    RunLoop::TimerId id = next_++;
    Key key{due, id};
    tasks_.emplace(key, std::move(task));
    index_.emplace(id, key);
    return id;
  }

  bool cancel(RunLoop::TimerId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    tasks_.erase(it->second);
    index_.erase(it);
    return true;
  }

  // The earliest task when it is due at `limit`, with its due time.
  std::optional<std::pair<TimePoint, RunLoop::Task>> popDue(TimePoint limit) {
    if (tasks_.empty() || tasks_.begin()->first.first > limit) return std::nullopt;
    auto it = tasks_.begin();
    std::pair<TimePoint, RunLoop::Task> out{it->first.first, std::move(it->second)};
    index_.erase(it->first.second);
    tasks_.erase(it);
    return out;
  }

  std::optional<TimePoint> nextDue() const {
    if (tasks_.empty()) return std::nullopt;
    return tasks_.begin()->first.first;
  }
  size_t size() const { return tasks_.size(); }

 private:
  using Key = std::pair<TimePoint, RunLoop::TimerId>;
  std::map<Key, RunLoop::Task> tasks_;
  std::map<RunLoop::TimerId, Key> index_;
  RunLoop::TimerId next_ = 1;
};

}  // namespace norva
