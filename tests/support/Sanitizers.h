// Which sanitizer this test build runs under. ThreadSanitizer instruments every memory
// access and makes long material many times slower; a test whose later repetitions
// walk the same code paths as its first ones takes fewer of them in that build, where
// what is judged is that the threads never race.
#pragma once

namespace sk::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

} // namespace sk::test
