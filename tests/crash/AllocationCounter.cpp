/*
 * Replaces malloc, free and their relatives with forwarders to glibc's __libc_ functions. Each
 * forwarder first calls note(), which adds one to gAllocations only while gCountAllocations is
 * set. Relaxed atomics are enough because only the total is read, after counting ends. When an
 * address or thread sanitizer is detected, nothing is replaced and kAllocatorReplaced is false.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros for sanitizer builds; Clang reports them through __has_feature.
#define NORVA_KEEP_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVA_KEEP_ALLOCATOR 1
#endif
#endif

#ifndef NORVA_KEEP_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

#endif

namespace norva::crash::test {
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
#ifdef NORVA_KEEP_ALLOCATOR
const bool kAllocatorReplaced = false;  // the sanitizer's allocator stays in place
#else
const bool kAllocatorReplaced = true;
#endif
}  // namespace norva::crash::test

#ifndef NORVA_KEEP_ALLOCATOR

namespace {
// Does no allocation itself, so counting cannot recurse into the allocator.
inline void note() {
  if (norva::crash::test::gCountAllocations.load(std::memory_order_relaxed))
    norva::crash::test::gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void free(void* p) {
  // free(nullptr) does nothing and is not counted.
  if (p) note();
  __libc_free(p);
}
void* calloc(size_t n, size_t s) {
  note();
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
// aligned_alloc and posix_memalign both forward to memalign.
void* aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  note();
  void* p = __libc_memalign(a, n);
  // posix_memalign reports failure through its return value and leaves *out untouched.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) {
  note();
  return __libc_valloc(n);
}
void* pvalloc(size_t n) {
  note();
  return __libc_pvalloc(n);
}
}
#endif
