// FaultyPreferences: an in-memory preferences store that fails the way a disk
// does, in the spirit of LevelDB's fault-injection Env:
//  - a write (set or remove) can fail — the Nth from now, or every write of one
//    key — by throwing, as a full disk makes the platform store raise;
//  - a synchronize can fail (the Nth from now answers false and saves nothing);
//  - dropUnsyncedWrites() is a crash: what was written since the last
//    synchronize that succeeded is lost, and the store reads as it did then.
// It counts writes and synchronizes, so "flushed at once" rules are visible.
//
// Thread-safe, as the port requires.
#pragma once

#include "platform/Preferences.h"

#include <cstddef>
#include <string>

namespace norva::test {

class FaultyPreferences final : public MemoryPreferences {
 public:
  void set(std::string_view key, Value value) override;
  void remove(std::string_view key) override;
  bool synchronize() override;

  // The `n`th write from now (1 = the next one) throws; 0 clears it.
  void failWrite(size_t n) EXCLUDES(faultMu_);
  // Every write of `key` throws, until cleared with "".
  void failWritesOf(std::string key) EXCLUDES(faultMu_);
  // The `n`th synchronize from now (1 = the next one) answers false; 0 clears it.
  void failSync(size_t n) EXCLUDES(faultMu_);
  // A crash: the stored values go back to the last synchronize that succeeded.
  void dropUnsyncedWrites() EXCLUDES(faultMu_);

  size_t writes() const EXCLUDES(faultMu_);
  size_t syncs() const EXCLUDES(faultMu_);

  // What a write that fails throws.
  static constexpr char kWriteError[] = "no space left on device";

 private:
  // Counts the write and throws when it is the one to fail.
  void writing(std::string_view key) EXCLUDES(faultMu_);

  mutable Mutex faultMu_;
  size_t writes_ GUARDED_BY(faultMu_) = 0;
  size_t syncs_ GUARDED_BY(faultMu_) = 0;
  size_t failWriteIn_ GUARDED_BY(faultMu_) = 0;
  size_t failSyncIn_ GUARDED_BY(faultMu_) = 0;
  std::string refusedKey_ GUARDED_BY(faultMu_);
  Value synced_ GUARDED_BY(faultMu_) = Value::object();
};

}  // namespace norva::test
