#include "unit/support/fake_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/command.h"
#include "lib/files.h"
#include "platform/process.h"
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

namespace {

// Holds `port` for this process's life, against every other test process on the machine: an
// abstract socket named after it, which goes when the process goes. False when another holds it.
bool reserve_port(uint16_t port) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "kettleway-tests-port-" + std::to_string(port);
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: the abstract namespace
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(s);
    return false;
  }
  return true;  // the descriptor stays open, and the name with it
}

}  // namespace

uint16_t free_port_pair() {
  // Below the range the kernel hands out for outgoing connections and for a bind to port 0: a port
  // from there that is free now may be some connection's own before the server binds it (a JVM
  // takes seconds to start on a busy machine), and another test process may be handed it too.
  static std::mutex mu;
  std::lock_guard lock(mu);
  static uint16_t next = static_cast<uint16_t>(20000 + (::getpid() * 7919) % 10000);
  for (int i = 0; i < 10000; ++i) {
    const uint16_t p = next;
    next = next >= 29990 ? 20000 : static_cast<uint16_t>(next + 1);
    if (tcp_port_is_free(p) && tcp_port_is_free(static_cast<uint16_t>(p + 10)) && reserve_port(p) &&
        reserve_port(static_cast<uint16_t>(p + 10)))
      return p;
  }
  ADD_FAILURE() << "no free port pair";
  return 0;
}

std::vector<std::string> cmdline_of(uint32_t pid) {
  // A read of /proc fails (rather than ends) when the process goes meanwhile: that reads as empty.
  // In the middle of an exec the new image's arguments are not laid out yet and read as empty too:
  // wait for them while the process lives.
  std::string all;
  wait_until([&] {
    all = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline").text.value_or("");
    // Not handed over yet.
    const bool script = all.starts_with("/bin/bash") || all.starts_with("/usr/bin/bash");  // path-check: text only
    return (!all.empty() && !script) || process_ended(pid);
  });
  std::vector<std::string> out;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    out.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  // The tests' Java on PATH is a script (scripts/java-without-perf-data.sh) that runs the real one
  // with one option more, under the name it was called by: once it has handed over (waited for
  // above), the arguments read as the program gave them with that option taken out and the script's
  // own path read as the "java" the program asked PATH for.
  if (out.size() > 1 && out[1] == "-XX:-UsePerfData") out.erase(out.begin() + 1);
  const char* path = std::getenv("PATH");
  if (!out.empty() && out[0].find('/') != std::string::npos) {
    if (auto on_path = find_program("java", path ? path : ""); on_path && *on_path == out[0]) out[0] = "java";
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
  // A JVM starting on a busy machine may take far more than a few seconds: the wait goes on until
  // the line comes, or the server says it never will (its port taken), with only a distant limit.
  bool bind_failed = false;
  const bool done = wait_until(
      [&] {
        bind_failed = lines_with(folder, "FAILED TO BIND TO PORT") > 0;
        return bind_failed || lines_with(folder, "Done (") >= runs;
      },
      std::chrono::minutes(2));
  if (bind_failed) ADD_FAILURE() << folder << ": the server found its port taken by another process";
  return done && !bind_failed;
}

uint32_t FakeServerTest::pid_of(const std::string& folder) { return read_pid_file(folder).value_or(0); }

uint32_t FakeServerTest::child_pid(const std::string& folder) {
  auto running = app->state().running.lock();
  auto it = running->find(folder);
  return it == running->end() ? 0 : it->second.child->pid();
}

bool FakeServerTest::stopped(const std::string& folder) {
  // The stop's watcher ends a server that does not stop by itself; only a distant limit here.
  return wait_until([&] { return on("is_server_running", folder).payload == "false"; }, std::chrono::minutes(1));
}

}  // namespace kw::test
