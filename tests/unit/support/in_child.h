#pragma once
// Runs part of a test in a forked child, for what the test's own process must not do (become
// another user, enter a mount namespace of its own), and answers the text the child's part
// returned, with a note when the child ended abnormally.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace kw::test {

inline std::string in_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(out[0]);
    const std::string report = body();
    for (size_t at = 0; at < report.size();) {
      const ssize_t n = ::write(out[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "\n(the child ended abnormally)";
  return report;
}

}  // namespace kw::test
