// Clang's thread-safety annotations: which lock guards a field, which functions
// must (or must not) hold it. Clang checks them with -Wthread-safety (on in every
// clang build of the project); other compilers read them as nothing.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void bumpLocked() REQUIRES(mu_);
#pragma once

#if defined(__clang__)
#define NORVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NORVA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NORVA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NORVA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NORVA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) NORVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) NORVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) NORVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NORVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NORVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) NORVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) NORVA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS NORVA_THREAD_ANNOTATION(no_thread_safety_analysis)
