#pragma once
// A file or folder that not even root may change, rename over or remove while this object lives:
// the file system's immutable flag, set on it and taken off again at the end, so that a test can
// make a write or a removal fail as root. Where the flag cannot be set (not root, or a file system
// that keeps no such flag), `failed()` says why and the test skips.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kw::test {

class Immutable {
 public:
  explicit Immutable(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      failed_ = errno;
      return;
    }
    int flags = 0;
    if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      failed_ = errno;
      return;
    }
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) failed_ = errno;
    else set_ = true;
  }
  ~Immutable() {
    if (set_) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  // Why the flag could not be set: empty when it is set.
  std::string failed() const {
    return set_ ? std::string() : std::string("the immutable flag cannot be set here: ") + std::strerror(failed_);
  }

 private:
  int fd_ = -1;
  int failed_ = 0;
  bool set_ = false;
};

}  // namespace kw::test
