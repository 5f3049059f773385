#include "unit/support/fake_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/command.h"
#include "lib/files.h"
#include "server_process/console.h"
#include "server_process/server_state.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "settings/server_config.h"

namespace kw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

const fs::path& fake_server_jar() {
  static const fs::path jar = fs::path(KW_BINARY_DIR) / "tests" / "fake-server.jar";
  return jar;
}

uint16_t free_port_pair() {
  for (int i = 0; i < 100; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const uint16_t p = ntohs(a.sin_port);
    if (p < 65000 && tcp_port_is_free(p) && tcp_port_is_free(static_cast<uint16_t>(p + 10))) return p;
  }
  ADD_FAILURE() << "no free port pair";
  return 0;
}

std::vector<std::string> cmdline_of(uint32_t pid) {
  // A read of /proc fails (rather than ends) when the process goes meanwhile: that reads as empty.
  const std::string all = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline").text.value_or("");
  std::vector<std::string> out;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    out.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

bool process_ended(uint32_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const std::string s = read_whole_file(proc / "stat").text.value_or("");
  if (s.empty()) return true;
  size_t close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size() || s[close + 2] != 'Z') return false;
  std::error_code ec;
  size_t threads = 0;
  for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++threads;
  return threads <= 1;
}

std::vector<uint32_t> processes_in(const fs::path& folder) {
  std::vector<uint32_t> out;
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(folder, ec);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
    if (!ec2 && cwd == want && !process_ended(static_cast<uint32_t>(std::stoul(name)))) out.push_back(std::stoul(name));
  }
  return out;
}

std::unique_ptr<App> make_supervision_app(const fs::path& data, CredentialStore* keyring) {
  auto app = std::make_unique<App>(AppOptions{data, true, 4, keyring});
  connect_subsystems(*app);
  app->endpoints().set("adoptium", "http://127.0.0.1:9");
  SupervisionTimings& t = app->state().timings;
  t.watcher_interval = 50ms;
  t.watcher_checks = 40;  // 2 s instead of 30
  t.restart_poll_interval = 100ms;
  t.restart_pause = 200ms;
  return app;
}

void FakeServerTest::TearDown() {
  for (const auto& f : servers)
    for (uint32_t pid : processes_in(f)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  app.reset();
}

std::string FakeServerTest::make_server(const std::string& name, const std::vector<std::string>& fake_props,
                                        uint16_t port) {
  const fs::path f = dir.path() / name;
  fs::create_directories(f);
  fs::copy_file(fake_server_jar(), f / "fake-server.jar");
  std::ofstream(f / "server.properties") << "server-port=" << (port ? port : free_port_pair()) << "\n";
  std::ofstream props(f / "fake-server.properties");
  for (const auto& p : fake_props) props << p << "\n";
  EXPECT_TRUE(update_server_config(f.string(), [](ServerConfig& c) { c.ram_mb = 256; }).ok());
  servers.push_back(f);
  return f.string();
}

Answer FakeServerTest::call(const std::string& name, json args) {
  return test::call(*app, command_registry(), name, std::move(args));
}

std::string FakeServerTest::command(const std::string& folder, const std::string& text) {
  auto a = call("send_server_command", {{"folder", folder}, {"command", text}});
  EXPECT_TRUE(a.ok) << text << ": " << a.payload;
  return a.ok ? json::parse(a.payload).get<std::string>() : "";
}

std::vector<std::string> FakeServerTest::capture(const std::string& folder) {
  return get_console_capture(app->state(), folder);
}

size_t FakeServerTest::lines_with(const std::string& folder, const std::string& text) {
  auto lines = capture(folder);
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool FakeServerTest::ready(const std::string& folder, size_t runs) {
  return wait_until([&] { return lines_with(folder, "Done (") >= runs; });
}

uint32_t FakeServerTest::pid_of(const std::string& folder) { return read_pid_file(folder).value_or(0); }

uint32_t FakeServerTest::child_pid(const std::string& folder) {
  auto running = app->state().running.lock();
  auto it = running->find(folder);
  return it == running->end() ? 0 : it->second.child->pid();
}

bool FakeServerTest::stopped(const std::string& folder) {
  return wait_until([&] { return on("is_server_running", folder).payload == "false"; });
}

}  // namespace kw::test
