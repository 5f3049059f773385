#pragma once
// Stops that the core starts by itself (the automation loop, the local API) are marked as remote
// stops first, so the page does not report them as crashes. A console line that is the game's stop
// marks itself once sent (send_server_command).
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// stop_server, marked as a remote stop; the mark is taken back when the stop fails.
Task<Status> stop_server_marked(App& app, std::string folder);

}  // namespace kw
