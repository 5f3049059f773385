#pragma once
// Ctrl-C (and SIGTERM): wait for the signal, let the program tidy up for a bounded time, then exit
// with code 0.
#include <chrono>
#include <functional>

#include "lib/runtime.h"

namespace kw {

class App;

// Waits for SIGINT or SIGTERM, then runs `before_exit` (racing `limit`: whichever ends first) and
// requests exit code 0; work cut off by the limit is logged. A wait that cannot be set up is no
// interrupt: the task then ends quietly.
Task<void> shutdown_on_signal(App& app, std::function<Task<void>()> before_exit,
                              std::chrono::steady_clock::duration limit);

}  // namespace kw
