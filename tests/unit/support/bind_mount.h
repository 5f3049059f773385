#pragma once
// A folder bind-mounted at another, in a mount namespace private to a process made for it: this
// test program started afresh with one child test. A fresh program, not a fork of the test: entering
// a mount namespace takes a process of one thread, and a fork of a test that runs threads (an App,
// a sanitizer's runtime) may inherit a lock some other thread held and hang. The mount goes with
// the process however it ends.
//
//   // the test:
//   const std::string said = test::in_bind_mount("MyBindMountChild.Run", from, at);
//   if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
//
//   // its child test, run only by it:
//   TEST(MyBindMountChild, Run) {
//     const auto mount = test::bind_mount_child();  // mounted, or the reason handed back already
//     if (!mount) GTEST_SKIP() << "run by MyTests.Something";
//     test::report_to_parent(work_through(mount->from, mount->at));
//   }
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/program_run.h"
#include "unit/support/killed_child.h"

namespace kw::test {

// The start of the answer when no private bind mount can be made here.
inline constexpr std::string_view kNoBindMount = "no private bind mount here: ";

inline constexpr std::string_view kReportBegins = "\n<<kw-child-report>>\n";
inline constexpr std::string_view kReportEnds = "\n<<kw-child-report-end>>\n";

// Hands `text` to the test that started this process, and ends it.
[[noreturn]] inline void report_to_parent(const std::string& text) {
  std::fflush(stdout);
  std::fputs(std::string(kReportBegins).c_str(), stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs(std::string(kReportEnds).c_str(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

struct BindMount {
  std::filesystem::path from, at;
};

// In the child test: the mount its parent asked for, made; none when this process is not such a
// child. Where the mount cannot be made, the reason goes to the parent and the process ends.
inline std::optional<BindMount> bind_mount_child() {
  const auto from = child_argument("--kw-bind-from=");
  const auto at = child_argument("--kw-bind-at=");
  if (!from || !at) return std::nullopt;
  const auto refused = [](const char* what) {
    report_to_parent(std::string(kNoBindMount) + what + ": " + std::strerror(errno));
  };
  if (::unshare(CLONE_NEWNS) != 0) refused("no mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refused("mounts can't be made private");
  if (::mount(from->c_str(), at->c_str(), nullptr, MS_BIND, nullptr) != 0) refused("bind mount refused");
  return BindMount{*from, *at};
}

// Runs the child test `child_test` of this program in a process of its own with `from` bind-mounted
// at `at` (made here when missing), and answers what it reported, kNoBindMount and the reason where
// the mount can't be made, or a note of how the child ended without reporting.
inline std::string in_bind_mount(const std::string& child_test, const std::filesystem::path& from,
                                 const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  auto ran = run_program_limited(
      "/proc/self/exe",
      {"--gtest_filter=" + child_test, "--kw-bind-from=" + from.string(), "--kw-bind-at=" + at.string()},
      std::chrono::minutes(5), true);
  if (!ran) return "the child could not start: " + ran.error();
  const size_t begins = ran->out.find(kReportBegins);
  const size_t ends = begins == std::string::npos ? std::string::npos : ran->out.find(kReportEnds, begins);
  if (ends == std::string::npos) {
    const std::string how = ran->exit_code ? "ended with " + std::to_string(*ran->exit_code)
                                           : std::string("was still running after 5 minutes");
    return "the child " + how + " without a report; it printed:\n" + ran->out;
  }
  return ran->out.substr(begins + kReportBegins.size(), ends - begins - kReportBegins.size());
}

}  // namespace kw::test
