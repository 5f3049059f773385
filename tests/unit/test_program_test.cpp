// The test program itself: a test that dies leaves nothing it started running.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kw {
namespace {

// Run only by the test below: starts a long sleep in a session of its own, says its pid, and
// ends at once, failing, without any clean-up.
TEST(TestProgramChild, StartsAChildAndDies) {
  const char* out = std::getenv("KW_LEFT_BEHIND_PID_FILE");
  if (!out) GTEST_SKIP() << "run by TestProgram.WhatADyingTestStartedDiesWithIt";
  auto child = spawn_process(SpawnOptions{.program = "sleep", .args = {"600"}});
  ASSERT_TRUE(child.ok()) << child.error();
  std::ofstream(out) << (*child)->pid() << "\n";
  std::_Exit(3);
}

TEST(TestProgram, WhatADyingTestStartedDiesWithIt) {
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "pid").string();
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.push_back("KW_LEFT_BEHIND_PID_FILE=" + pid_file);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=TestProgramChild.StartsAChildAndDies";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

  long left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0) << "the child was never started";
  errno = 0;
  EXPECT_EQ(::kill(static_cast<pid_t>(left), 0), -1) << "the sleep outlived the test that started it";
  EXPECT_EQ(errno, ESRCH);
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(left) + "/comm"), name);
  if (name == "sleep") ::kill(static_cast<pid_t>(left), SIGKILL);
}

}  // namespace
}  // namespace kw
