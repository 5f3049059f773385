#pragma once
// A small file system of the test's own, for what happens when a disk is full or out of inodes: a
// tmpfs mounted at a folder inside the test's temporary folder, in a mount namespace private to a
// child process, so that nothing outside the child ever sees it and it goes when the child ends.
//
//   auto said = test::on_small_disk(dir / "disk", "size=256k", [&] { return run_things(dir / "disk"); });
//   if (!said) GTEST_SKIP() << "no private mount namespace here";
//
// `body` runs in the child only (a fork of the test: make no assertion there, return what the
// parent is to check as text). Where no namespace or tmpfs can be made, the answer is none; a child
// that ends otherwise than by returning answers a text saying so.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw::test {

inline std::optional<std::string> on_small_disk(const std::filesystem::path& at, const std::string& options,
                                                const std::function<std::string()>& body) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      ::_exit(77);
    const std::string said = body();
    for (size_t done = 0; done < said.size();) {
      const ssize_t w = ::write(pipe_fds[1], said.data() + done, said.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ::_exit(1);
      done += size_t(w);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, size_t(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  return said;
}

}  // namespace kw::test
