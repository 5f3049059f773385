#pragma once
// Waiting for what a test waits for: the condition itself, looked at again and again (every 50 ms,
// up to a limit that leaves room for a busy machine), never a pause that hopes it came meanwhile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace kw::test {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// Whether the process runs `program` now, its exec done: /proc/PID/exe is that file (links
// followed). A process that has ended, or not yet exec'd, does not.
inline bool runs_program(uint32_t pid, const std::filesystem::path& program) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  const auto want = std::filesystem::canonical(program, ec);
  return !ec && exe == want;
}

// Whether the process is asleep in the kernel ("S" in /proc/PID/stat): a program that waits, such as
// sleep, is there only once it has been loaded and reached its wait.
inline bool is_asleep(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Whether every thread of the process is stopped ("T" in /proc/PID/task/TID/stat): a SIGSTOP has
// taken effect, and none of them takes anything off a socket any more.
inline bool is_stopped(uint32_t pid) {
  std::error_code ec;
  bool any = false;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') return false;
    any = true;
  }
  return any && !ec;
}

}  // namespace kw::test
