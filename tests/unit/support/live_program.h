#pragma once
// This test binary run again, living on as another program of the same executable would while it
// starts a server (the child's test is LiveProgram.Run, in server_status_test.cpp). Ended when
// dropped.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/process.h"
#include "unit/support/killed_child.h"

namespace kw::test {

inline constexpr const char* kLiveProgramArgument = "--kw-live-program";

struct LiveProgram {
  std::unique_ptr<ChildProcess> child;
  Fd said;           // kept open: a write to a closed pipe would end it
  ProcessInfo info;  // its id and start time, read once it runs
  LiveProgram() {
    auto spawned = spawn_child("LiveProgram.Run", kLiveProgramArgument);
    if (!spawned) return;
    child = std::move(*spawned);
    said = child->take_stdout();
    std::string out;
    if (!killed_child_detail::read_until_line(said.get(), out, "ready\n", std::chrono::seconds(60)) ||
        !read_process(child->pid(), info))
      info = {};
  }
  ~LiveProgram() {
    if (!child) return;
    (void)child->kill();
    (void)child->wait();
  }
  bool ok() const { return info.pid != 0; }
  std::pair<uint32_t, uint64_t> run() const { return {info.pid, info.start_ticks}; }
};

}  // namespace kw::test
