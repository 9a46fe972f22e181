// Counts the calls of the C allocator while counting is on. The test binary
// replaces malloc and its relatives with forwarders to glibc's own allocator
// (AllocationCounter.cpp), so every allocation of the process passes here.
#pragma once

#include <atomic>

namespace norva::crash::test {

extern std::atomic<bool> gCountAllocations;
extern std::atomic<long> gAllocations;
// False in sanitizer builds, whose allocator cannot be replaced.
extern const bool kAllocatorReplaced;

}  // namespace norva::crash::test
