// The networking commands as the page calls them: their argument keys, the local port checks,
// and the elevation commands of this (non-Windows) build.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "support/call.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// A TCP listener on `ip`, on a free port, accepting nothing (the kernel completes connections).
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(const char* ip = "127.0.0.1") {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one, so tests
    // don't collide on a fixed number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    // The length must hold the buffer's size before the call, which then overwrites the address
    // with the port really given.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

struct NetworkingCommands : ::testing::Test {
  test::TempDir dir;
  // Declared after the folder it uses, so it is built once the folder exists and is destroyed
  // before the folder is.
  App app{AppOptions{dir.path(), true, 1}};
  test::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call(app, command_registry(), name, std::move(args));
  }
};

TEST_F(NetworkingCommands, PortArgumentsAreCheckedBeforeAnythingRuns) {
  for (const char* name : {"check_port_listening", "add_firewall_rule", "add_upnp_port_mapping"}) {
    // 70000 is above 65535, the largest port. One set of arguments serves all three commands, and
    // just the start of the message is compared, up to the argument and command names.
    auto a = call(name, {{"port", 70000}, {"protocol", "TCP"}, {"description", "x"}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.payload.starts_with(std::string("invalid args `port` for command `") + name + "`: ")) << a.payload;
  }
  auto missing = call("update_duckdns_now");
  EXPECT_EQ(
      missing.payload,
      "invalid args `folder` for command `update_duckdns_now`: command update_duckdns_now missing required key folder");
}

TEST_F(NetworkingCommands, LocalPortChecks) {
  Listener open;
  EXPECT_EQ(call("check_port_listening", {{"port", open.port}}).payload, "true");
  Listener elsewhere("127.0.0.2");  // listening, but not on 127.0.0.1
  EXPECT_EQ(call("check_port_listening", {{"port", elsewhere.port}}).payload, "false");
  // Port 0 is in range for the argument, so it is answered with false and not refused as 70000 is.
  EXPECT_EQ(call("check_port_listening", {{"port", 0}}).payload, "false");

  const fs::path folder = dir / "server";
  test::write_file(folder / "server.properties", "motd=x\nserver-port=" + std::to_string(open.port) + "\n");
  EXPECT_EQ(call("check_server_port_open", {{"folder", folder.string()}}).payload, "true");
  // The same folder with a new port gives a new answer, so the file is read again at each call.
  test::write_file(folder / "server.properties", "server-port=" + std::to_string(elsewhere.port) + "\n");
  EXPECT_EQ(call("check_server_port_open", {{"folder", folder.string()}}).payload, "false");
}

TEST_F(NetworkingCommands, ElevationOnThisSystem) {
  // The expected answer follows the user running the tests, so this holds both as root and as
  // anyone else.
  EXPECT_EQ(call("is_admin").payload, ::geteuid() == 0 ? "true" : "false");
  auto relaunch = call("relaunch_elevated");
  EXPECT_FALSE(relaunch.ok);
  EXPECT_NE(relaunch.payload.find("only needed on Windows"), std::string::npos);
}

}  // namespace
}  // namespace kw
