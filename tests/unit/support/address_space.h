#pragma once
// The process's address space held to what it maps now plus some bytes: a reader that holds more
// than it should fails to allocate instead of passing on a machine with memory to spare.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "sanitized.h"

namespace kw::test {

// The limit stands for the life of the object (tests of one suite may share a process). Sanitizer
// builds reserve far more address space than they use, so there the limit is left alone.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t extra) {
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
#endif
  }
  ~AddressSpaceLimit() {
    if (set_) ::setrlimit(RLIMIT_AS, &old_);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit old_{};
  bool set_ = false;
};

}  // namespace kw::test
