#pragma once
// Running the fake game server (tests/fake-server, Java 17 from PATH) through the real commands: an
// App with short supervision limits, server folders holding the fake's jar, and the looks at /proc
// that tell whether the processes have really gone.
//
//   struct MyTests : kw::test::FakeServerTest {};
//   TEST_F(MyTests, X) {
//     const std::string f = make_server("alpha", {"ignore_stop=true"});
//     ASSERT_TRUE(on("start_server", f).ok);
//     ASSERT_TRUE(ready(f));
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "unit/support/call.h"
#include "unit/support/temp_dir.h"
#include "unit/support/wait.h"

namespace kw::test {

// The fake server's jar in the build folder.
const std::filesystem::path& fake_server_jar();

// A free loopback game port whose RCON port (plus 10) is free as well.
uint16_t free_port_pair();

// Ended: gone from the table, or a zombie waiting for its parent. (A leader thread that has ended
// while other threads of the process still run shows as a zombie too, so the threads count.)
bool process_ended(uint32_t pid);

// Every live process whose working directory is `folder` (the servers run there).
std::vector<uint32_t> processes_in(const std::filesystem::path& folder);

// The process's arguments, the program first.
std::vector<std::string> cmdline_of(uint32_t pid);

// An App for one test: secrets in memory (or in `keyring`), no Java download ever leaves the
// machine, and short supervision limits (the stop watcher kills after 2 s instead of 30).
std::unique_ptr<App> make_supervision_app(const std::filesystem::path& data, CredentialStore* keyring = nullptr);

// A fixture with such an App, whose server folders are cleared of every process at the end,
// whatever the test asserted.
struct FakeServerTest : ::testing::Test {
  TempDir dir;
  std::unique_ptr<App> app = make_supervision_app(dir.path() / "data");
  std::vector<std::filesystem::path> servers;

  void TearDown() override;

  // A server folder with the fake server's jar, a port of its own, 256 MB of heap and the given
  // lines in fake-server.properties.
  std::string make_server(const std::string& name, const std::vector<std::string>& fake_props = {}, uint16_t port = 0);

  // A command through the registry, as the page calls it.
  Answer call(const std::string& name, nlohmann::json args);
  Answer on(const std::string& name, const std::string& folder) { return call(name, {{"folder", folder}}); }
  // send_server_command's reply text (a failure is a test failure).
  std::string command(const std::string& folder, const std::string& text);

  std::vector<std::string> capture(const std::string& folder);
  size_t lines_with(const std::string& folder, const std::string& text);
  // Whether the folder's capture shows `runs` Done lines within 20 s.
  bool ready(const std::string& folder, size_t runs = 1);
  uint32_t pid_of(const std::string& folder);     // from the pid file, 0 without one
  uint32_t child_pid(const std::string& folder);  // of the `running` entry, 0 without one
  // Whether is_server_running answers false within 20 s.
  bool stopped(const std::string& folder);
};

}  // namespace kw::test
