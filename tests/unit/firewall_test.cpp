// Firewall rules and elevation with stand-in programs: scripts named ufw, firewall-cmd, pkexec,
// net, netsh and powershell, alone on the search path, record their arguments, end with the status
// the test chose, or hang. Nothing here runs a real firewall tool.
#include "admin/firewall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/app.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

struct Firewall : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  Programs programs;

  void SetUp() override {
    fs::create_directories(dir / "bin");
    programs.search_path = (dir / "bin").string();
    programs.elevation_limit = programs.netsh_limit = programs.pkexec_limit = programs.version_limit = 5s;
  }

  // A program on the search path that records its name and arguments, then runs `then` (shell text).
  void program(const std::string& name, const std::string& then = "exit 0") {
    const fs::path p = dir / "bin" / name;
    test::write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\")\" \"$@\" '<end>' >> '" +
                            (dir / "calls").string() + "'\n" + then + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // pkexec runs the program it is given, like the real one once permission is granted.
  void pkexec_that_runs() { program("pkexec", "p=\"$1\"; shift; exec '" + (dir / "bin").string() + "'/\"$p\" \"$@\""); }

  Calls calls() const {
    Calls out;
    std::istringstream in(test::read_file(dir / "calls"));
    std::vector<std::string> call;
    for (std::string line; std::getline(in, line);) {
      if (line == "<end>") out.push_back(std::exchange(call, {}));
      else call.push_back(line);
    }
    return out;
  }

  Status linux_rule(bool add, const std::string& protocol = "BOTH") {
    return test::run_task(app, linux_firewall_rule(app, programs, add, 25565, protocol));
  }
};

TEST_F(Firewall, UfwGetsOneRulePerProtocol) {
  pkexec_that_runs();
  program("ufw");
  program("firewall-cmd");
  ASSERT_TRUE(linux_rule(true).ok());
  ASSERT_TRUE(linux_rule(false, "udp").ok());
  EXPECT_EQ(calls(), (Calls{{"ufw", "--version"},
                            {"pkexec", "ufw", "allow", "25565/tcp"},
                            {"ufw", "allow", "25565/tcp"},
                            {"pkexec", "ufw", "allow", "25565/udp"},
                            {"ufw", "allow", "25565/udp"},
                            {"ufw", "--version"},
                            {"pkexec", "ufw", "delete", "allow", "25565/udp"},
                            {"ufw", "delete", "allow", "25565/udp"}}));
}

TEST_F(Firewall, FirewalldWithoutUfwAddsPermanentPortsThenReloads) {
  program("pkexec");
  program("firewall-cmd");
  ASSERT_TRUE(linux_rule(true).ok());
  ASSERT_TRUE(linux_rule(false, "TCP").ok());
  EXPECT_EQ(calls(), (Calls{{"firewall-cmd", "--version"},
                            {"pkexec", "firewall-cmd", "--permanent", "--add-port=25565/tcp"},
                            {"pkexec", "firewall-cmd", "--permanent", "--add-port=25565/udp"},
                            {"pkexec", "firewall-cmd", "--reload"},
                            {"firewall-cmd", "--version"},
                            {"pkexec", "firewall-cmd", "--permanent", "--remove-port=25565/tcp"},
                            {"pkexec", "firewall-cmd", "--reload"}}));
}

TEST_F(Firewall, RefusalsAndMissingTools) {
  // No firewall manager: adding fails, removing has nothing to remove.
  program("pkexec");
  Status none = test::run_task(app, linux_firewall_rule(app, programs, true, 25565, "BOTH"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoFirewallManager);

  // The user dismisses the prompt (pkexec ends with 126): the first protocol's label, nothing more.
  program("ufw");
  program("pkexec", "exit 126");
  Status declined = linux_rule(true);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error(), "ufw allow 25565/tcp was denied or failed.");
  EXPECT_EQ(calls().back(), (std::vector<std::string>{"pkexec", "ufw", "allow", "25565/tcp"}));

  // No pkexec at all.
  fs::remove(dir / "bin" / "pkexec");
  Status missing = linux_rule(true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to run pkexec: No such file or directory (os error 2)");
}

// Whether a process of the process group `pgid` still runs (one that has ended but waits for its
// parent to collect it does not count).
bool group_running(pid_t pgid) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::read_file(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

TEST_F(Firewall, APromptThatOutlivesItsLimitIsKilledWithWhatItStarted) {
  program("ufw");
  // A prompt answered too late: after 3 s the "rule" would be added by a child of pkexec.
  const fs::path added = dir / "rule-added";
  program("pkexec",
          "echo $$ > '" + (dir / "pkexec.pid").string() + "'\n(sleep 3; touch '" + added.string() + "') &\nwait");
  programs.pkexec_limit = 1s;
  Status s = linux_rule(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Authorization prompt timed out.");
  // The whole group was killed before the user heard of the time-out, so the late "yes" changes
  // nothing. (A killed process may take a moment to be seen dead by others.)
  const pid_t pid = std::stoi(test::read_file(dir / "pkexec.pid"));
  EXPECT_TRUE(test::wait_until([&] { return !group_running(pid); }));
  EXPECT_FALSE(fs::exists(added));
  EXPECT_EQ(calls().size(), 2u);  // the probe and one prompt: UDP was not asked for
}

TEST_F(Firewall, WindowsRulesNeedElevation) {
  program("net", "exit 2");
  program("netsh");
  Status add = test::run_task(app, windows_add_firewall_rule(app, programs, 25565, "BOTH"));
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error(), "Administrator privileges required to add a firewall rule.");
  Status remove = test::run_task(app, windows_remove_firewall_rule(app, programs, 25565, "BOTH"));
  ASSERT_FALSE(remove.ok());
  EXPECT_EQ(remove.error(), "Administrator privileges required to remove a firewall rule.");
  EXPECT_EQ(calls(), (Calls{{"net", "session"}, {"net", "session"}}));

  // `net session` hanging past its limit reads as not elevated, promptly.
  program("net", "sleep 5");
  programs.elevation_limit = 200ms;
  EXPECT_FALSE(test::run_task(app, check_elevation(app, programs)));
  // An answer is awaited with the usual limit: on a busy machine a script alone may take longer to
  // start and end than the short limit of the hang.
  programs.elevation_limit = 5s;
  program("net");
  EXPECT_TRUE(test::run_task(app, check_elevation(app, programs)));
  fs::remove(dir / "bin" / "net");
  EXPECT_FALSE(test::run_task(app, check_elevation(app, programs)));
}

TEST_F(Firewall, WindowsAddsARulePerProtocolAndStopsAtTheFirstFailure) {
  program("net");
  program("netsh");
  ASSERT_TRUE(test::run_task(app, windows_add_firewall_rule(app, programs, 25565, "BOTH")).ok());
  auto c = calls();
  ASSERT_EQ(c.size(), 3u);  // net session once, then netsh per protocol
  EXPECT_EQ(c[1], (std::vector<std::string>{"netsh", "advfirewall", "firewall", "add", "rule",
                                            "name=Kettleway - Minecraft 25565 TCP", "dir=in", "action=allow",
                                            "protocol=TCP", "localport=25565", "profile=any"}));
  EXPECT_EQ(c[2][5], "name=Kettleway - Minecraft 25565 UDP");

  fs::remove(dir / "calls");
  program("netsh", "exit 1");
  Status failed = test::run_task(app, windows_add_firewall_rule(app, programs, 25565, "BOTH"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "netsh failed to add the TCP firewall rule.");
  EXPECT_EQ(calls().size(), 2u);  // net session, then netsh for TCP only

  program("netsh", "sleep 5");
  programs.netsh_limit = 200ms;
  Status hung = test::run_task(app, windows_add_firewall_rule(app, programs, 25565, "UDP"));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "netsh timed out");
  fs::remove(dir / "bin" / "netsh");
  Status absent = test::run_task(app, windows_add_firewall_rule(app, programs, 25565, "UDP"));
  EXPECT_EQ(absent.ok() ? "" : absent.error(), "Failed to run netsh: No such file or directory (os error 2)");
}

TEST_F(Firewall, WindowsRemovalCountsAMissingRuleAsRemoved) {
  program("net");
  program("netsh", "echo 'No rules match the specified criteria.'; exit 1");
  ASSERT_TRUE(test::run_task(app, windows_remove_firewall_rule(app, programs, 25565, "BOTH")).ok());
  EXPECT_EQ(calls()[1], (std::vector<std::string>{"netsh", "advfirewall", "firewall", "delete", "rule",
                                                  "name=Kettleway - Minecraft 25565 TCP"}));
  EXPECT_EQ(calls().size(), 3u);

  program("netsh", "echo 'The requested operation requires elevation.'; exit 1");
  Status failed = test::run_task(app, windows_remove_firewall_rule(app, programs, 25565, "BOTH"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "netsh failed to remove the UDP firewall rule.");
}

TEST_F(Firewall, WindowsRelaunchQuotesThePathForPowerShell) {
  EXPECT_EQ(relaunch_elevated_args("C:\\Users\\O'Neil\\Kettleway.exe"),
            (std::vector<std::string>{"-NoProfile", "-Command",
                                      "Start-Process -FilePath 'C:\\Users\\O''Neil\\Kettleway.exe' -Verb RunAs"}));
  program("powershell");
  ASSERT_TRUE(windows_start_elevated_copy(programs, "/opt/O'Neil/kettleway").ok());
  test::wait_until([&] { return !calls().empty(); });
  EXPECT_EQ(calls(), (Calls{{"powershell", "-NoProfile", "-Command",
                             "Start-Process -FilePath '/opt/O''Neil/kettleway' -Verb RunAs"}}));
  fs::remove(dir / "bin" / "powershell");
  Status missing = windows_start_elevated_copy(programs, "/x");
  EXPECT_EQ(missing.ok() ? "" : missing.error(), "Failed to relaunch elevated: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kw
