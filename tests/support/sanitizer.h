// KORVEX_UNDER_SANITIZER is defined in a build with a sanitizer (GCC's or clang's spelling), whose
// shadow memory needs far more address space than a test's RLIMIT_AS allows.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVEX_UNDER_SANITIZER 1
#endif
#endif

// KORVEX_UNDER_THREAD_SANITIZER: the race detector, which runs code many times slower; a test whose
// work is large (megabytes packed on several threads) keeps that work for the plain build.
#if defined(__SANITIZE_THREAD__)
#define KORVEX_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEX_UNDER_THREAD_SANITIZER 1
#endif
#endif
