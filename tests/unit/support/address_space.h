#pragma once
// The process's address space held to what it maps now plus some bytes: a reader that holds more
// than it should fails to allocate instead of passing on a machine with memory to spare.
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "sanitized.h"

#ifdef KW_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

namespace kw::test {

#ifdef KW_TEST_SANITIZED
namespace heap_watch {
// Sanitizer builds reserve far more address space than they use, so there the limit cannot be an
// address-space one: the sanitizer's allocator tells of every allocation and release instead, and
// the bytes held at the highest point are checked once the work is done.
inline std::atomic<std::int64_t> held{0};
inline std::atomic<std::int64_t> peak{0};
inline std::atomic<bool> watching{false};
inline void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  const std::int64_t now = held.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void* p) {
  if (!watching.load(std::memory_order_relaxed) || !p) return;
  held.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p))), std::memory_order_relaxed);
}
}  // namespace heap_watch
#endif

// The limit stands for the life of the object (tests of one suite may share a process). Where the
// address space cannot be limited (a sanitizer build), `exceeded()` answers afterwards whether the
// heap grew past the same number of bytes while the object stood; elsewhere an allocation past it
// fails at once (std::bad_alloc) and `exceeded()` is always false.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t extra) : extra_(extra) {
#if !defined(KW_TEST_SANITIZED)
    std::ifstream status("/proc/self/status");
    std::uint64_t kib = 0;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
    if (kib == 0 || ::getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit lowered = old_;
    lowered.rlim_cur = kib * 1024 + extra;
    if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur < lowered.rlim_cur) return;
    set_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
#else
    heap_watch::held = 0;
    heap_watch::peak = 0;
    // Installed once per process: the hooks stay, idle, while nothing watches.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(heap_watch::on_malloc, heap_watch::on_free) != 0;
    set_ = installed;
    heap_watch::watching = set_;
#endif
  }
  ~AddressSpaceLimit() {
#if !defined(KW_TEST_SANITIZED)
    if (set_) ::setrlimit(RLIMIT_AS, &old_);
#else
    heap_watch::watching = false;
#endif
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  // The most the heap held above its level at the start, in bytes (sanitizer builds; 0 elsewhere).
  std::uint64_t peak() const {
#ifdef KW_TEST_SANITIZED
    return heap_watch::peak > 0 ? std::uint64_t(heap_watch::peak.load()) : 0;
#else
    return 0;
#endif
  }
  bool exceeded() const { return peak() > extra_; }

 private:
  std::uint64_t extra_;
#if !defined(KW_TEST_SANITIZED)
  rlimit old_{};
#endif
  bool set_ = false;
};

}  // namespace kw::test
