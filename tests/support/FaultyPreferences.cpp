/*
 * Every set and remove first passes through writing, which counts it and may throw before the
 * in-memory store changes. synchronize records a snapshot in synced_, which dropUnsyncedWrites
 * later restores.
 */
#include "support/FaultyPreferences.h"

#include <stdexcept>

namespace norva::test {

void FaultyPreferences::writing(std::string_view key) {
  MutexLock lock(faultMu_);
  ++writes_;
  bool fail = !refusedKey_.empty() && key == refusedKey_;
  // A countdown: after failWrite(2) the next write takes it to 1 and the one after reaches 0 and
  // throws; it then stays 0, so only that write fails.
  if (failWriteIn_ > 0 && --failWriteIn_ == 0) fail = true;
  if (fail) throw std::runtime_error(kWriteError);
}

void FaultyPreferences::set(std::string_view key, Value value) {
  writing(key);
  MemoryPreferences::set(key, std::move(value));
}

void FaultyPreferences::remove(std::string_view key) {
  writing(key);
  MemoryPreferences::remove(key);
}

bool FaultyPreferences::synchronize() {
  // The snapshot is taken before faultMu_ is held; a failed sync leaves synced_ at the previous
  // one.
  Value now = snapshot();
  MutexLock lock(faultMu_);
  ++syncs_;
  if (failSyncIn_ > 0 && --failSyncIn_ == 0) return false;
  synced_ = std::move(now);
  return true;
}

void FaultyPreferences::failWrite(size_t n) {
  MutexLock lock(faultMu_);
  failWriteIn_ = n;
}

void FaultyPreferences::failWritesOf(std::string key) {
  MutexLock lock(faultMu_);
  refusedKey_ = std::move(key);
}

void FaultyPreferences::failSync(size_t n) {
  MutexLock lock(faultMu_);
  failSyncIn_ = n;
}

void FaultyPreferences::dropUnsyncedWrites() {
  Value kept;
  {
    MutexLock lock(faultMu_);
    kept = synced_;
  }
  replaceAll(kept);
}

size_t FaultyPreferences::writes() const {
  MutexLock lock(faultMu_);
  return writes_;
}

size_t FaultyPreferences::syncs() const {
  MutexLock lock(faultMu_);
  return syncs_;
}

}  // namespace norva::test
