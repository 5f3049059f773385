#pragma once
// The program's end: let it tidy up for a bounded time, then exit with code 0; on Ctrl-C (and
// SIGTERM, SIGHUP) once the signal comes.
#include <chrono>
#include <functional>
#include <vector>

#include "lib/runtime.h"

namespace kw {

class App;

// The signals that end the program as Ctrl-C does: SIGINT, SIGTERM and SIGHUP (a terminal closed, a
// logout, a dropped ssh session), except SIGHUP when the process was started with it ignored (as
// `nohup` starts a command), which it then keeps ignoring. Read once, before anything has changed
// how the signals are handled.
const std::vector<int>& exit_signals();

// Called first thing by a program: until shutdown_on_signal catches them, the exit signals end it as
// they end any program, even when it was started with SIGINT or SIGTERM ignored (as a shell starts a
// command in the background) or any of them blocked; every thread made from here on has them
// unblocked too. SIGHUP ignored at start stays ignored.
void take_exit_signals();

// Runs `before_exit` (racing `limit`: whichever ends first) and requests exit code 0; work cut off
// by the limit is logged, followed by what `cut_off` (when set) logs of it: the program's last lines.
Task<void> exit_after(App& app, std::function<Task<void>()> before_exit, std::chrono::steady_clock::duration limit,
                      std::function<void()> cut_off = {});

// Waits for any of exit_signals(), then exit_after(app, before_exit, limit, cut_off). A wait that
// cannot be set up is no interrupt: the task then ends quietly.
Task<void> shutdown_on_signal(App& app, std::function<Task<void>()> before_exit,
                              std::chrono::steady_clock::duration limit, std::function<void()> cut_off = {});

// Ends the process through `end(code)` once `grace` has passed, unless it has ended by then: an exit
// asked of a loop that may not come round again (its thread held in a call that does not return)
// still happens. Returns at once; `end` runs on a thread of its own.
void end_after(std::chrono::steady_clock::duration grace, int code, void (*end)(int));

}  // namespace kw
