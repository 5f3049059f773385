#pragma once
// Whether this test program is built with a sanitizer (AddressSanitizer or ThreadSanitizer). Such a
// build reserves address space of its own and starts each process far slower. And whether the
// programs (the desktop program and the test host) are built beside it: the ThreadSanitizer build
// holds only what it runs.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KW_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#ifndef KW_TEST_SANITIZED
#define KW_TEST_SANITIZED 1
#endif
#endif

namespace kw::test {

#ifdef KW_TEST_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

#ifdef KW_PROGRAMS_BUILT
inline constexpr bool kProgramsBuilt = true;
#else
inline constexpr bool kProgramsBuilt = false;
#endif

}  // namespace kw::test
