#pragma once
// Runs tests/fake-server (fake-server.jar) as a child process in a server folder, on a free
// loopback port, for the ping and diagnostics tests.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/java.h"

extern char** environ;

namespace kw::test {

// A port that was free on 127.0.0.1 a moment ago.
inline std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FakeServerProcess {
 public:
  static std::filesystem::path jar() { return std::filesystem::path(KW_BINARY_DIR) / "tests" / "fake-server.jar"; }

  // Writes server.properties (game port, max players 20) and, when given, fake-server.properties.
  FakeServerProcess(const std::filesystem::path& folder, std::uint16_t port, const std::string& switches = "")
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "server.properties") << "server-port=" << port << "\nmax-players=20\n";
    if (!switches.empty()) std::ofstream(folder / "fake-server.properties") << switches;
  }
  ~FakeServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
  }

  // Starts java with the folder as working directory; standard output and error go to console.txt.
  bool start() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    const std::string console = (folder_ / "console.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, folder_.c_str());
    const std::string jar_path = jar().string();
    const std::string java = system_java().string();
    const char* argv[] = {java.c_str(), "-XX:-UsePerfData", "-Xmx256m", "-jar", jar_path.c_str(), "nogui", nullptr};
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    stdin_ = in[1];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Waits for the ready line in logs/latest.log.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    return wait_for([&] { return slurp(folder_ / "logs" / "latest.log").find("]: Done (") != std::string::npos; },
                    limit);
  }

  // Waits for the process to end; its exit code, or -1 when it did not end in time.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    int status = 0;
    bool ended = wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void send_line(const std::string& line) {
    std::string l = line + "\n";
    [[maybe_unused]] auto n = ::write(stdin_, l.data(), l.size());
  }

  std::string console() const { return slurp(folder_ / "console.txt"); }

 private:
  template <class F>
  static bool wait_for(F done, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

}  // namespace kw::test
