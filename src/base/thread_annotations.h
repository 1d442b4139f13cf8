// Clang's thread-safety annotations. With -Wthread-safety the compiler checks
// them: a member marked GUARDED_BY(mu_) is read or written only while mu_ is
// held, a function marked REQUIRES(mu_) is called only with it held, one
// marked EXCLUDES(mu_) only without. Every other compiler sees nothing.
//
// The lock types that carry them are in base/mutex.h; the standard library's
// mutexes carry none, so a member guarded by one of those is never checked.
#ifndef KIRO_BASE_THREAD_ANNOTATIONS_H_
#define KIRO_BASE_THREAD_ANNOTATIONS_H_

#if defined(__has_attribute)
#if __has_attribute(guarded_by) && __has_attribute(capability)
#define KIRO_THREAD_ANNOTATION_(x) __attribute__((x))
#endif
#endif
#ifndef KIRO_THREAD_ANNOTATION_
#define KIRO_THREAD_ANNOTATION_(x)
#endif

// On a class: its objects are locks (the name shows in the warnings).
#define CAPABILITY(name) KIRO_THREAD_ANNOTATION_(capability(name))

// On a class: its objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY KIRO_THREAD_ANNOTATION_(scoped_lockable)

// On a member: read and written only with the lock held (reads: at least
// shared).
#define GUARDED_BY(x) KIRO_THREAD_ANNOTATION_(guarded_by(x))

// On a pointer member: what it points to is guarded by the lock (the
// pointer itself is not).
#define PT_GUARDED_BY(x) KIRO_THREAD_ANNOTATION_(pt_guarded_by(x))

// On a lock member: whenever it is held together with the named locks, it
// was taken first (checked by Clang with -Wthread-safety-beta).
#define ACQUIRED_BEFORE(...) KIRO_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))

// On a function: the caller holds the locks (exclusively / at least shared).
#define REQUIRES(...) KIRO_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KIRO_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))

// On a function: the caller does not hold the locks (the function takes them).
#define EXCLUDES(...) KIRO_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))

// On a function: it takes the locks and returns holding them (exclusively /
// shared); without arguments, the object it is called on.
#define ACQUIRE(...) KIRO_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KIRO_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))

// On a function: it takes the lock when it returns the given value, and
// otherwise leaves it free.
#define TRY_ACQUIRE(...) KIRO_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))

// On a function: it releases the locks the caller held (exclusively /
// shared); on a scoped lock's destructor, whatever the lock holds.
#define RELEASE(...) KIRO_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KIRO_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))

// On a function: not checked. Only where the analysis cannot follow the
// locking, with a comment saying why it is right.
#define NO_THREAD_SAFETY_ANALYSIS KIRO_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // KIRO_BASE_THREAD_ANNOTATIONS_H_
