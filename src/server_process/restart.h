#pragma once
// Restarting a server, and the scheduled restarts of the servers that ask for them.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;
class ServerState;

// Command "restart_server" (async): marks the folder in `restarting`, stops the server, waits until
// it no longer runs (SupervisionTimings: at most 300 checks 200 ms apart), pauses 1 s, starts it and
// unmarks it; answers with the start's result. "Server is not running" when it does not run.
Task<Status> restart_server(App& app, ServerState& state, std::string folder,
                            KeyringPrompt prompt = KeyringPrompt::Allowed);

// Whether a scheduled restart is due at `now` (Unix seconds): never restarted, or at least
// `interval_hours` hours since the last one (a stored time ahead of now counts as no time at all).
bool scheduled_restart_due(std::optional<uint64_t> last_restart_unix, uint64_t interval_hours, uint64_t now);

// One tick of the scheduled restarts (the background task runs it every 900 s): each known server
// with restarts switched on that is due and running is restarted, one after another; a successful
// restart stores the time of its due test as `last_restart_unix`.
Task<void> scheduled_restart_loop(App& app);

}  // namespace kw
