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

// Ends the process through `end(code)` once `grace` has passed, unless it has ended by then: an exit
// asked of a loop that may not come round again (its thread held in a call that does not return)
// still happens. Returns at once; `end` runs on a thread of its own.
void end_after(std::chrono::steady_clock::duration grace, int code, void (*end)(int));

}  // namespace kw
