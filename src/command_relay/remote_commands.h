#pragma once
// Running one command from the website on the server folder a report was sent for, and telling
// the website how it went.
#include <cstdint>
#include <string>
#include <string_view>

#include "command_relay/protocol.h"
#include "lib/runtime.h"

namespace kw {

class App;

struct CommandOutcome {
  std::string status;  // "done" or "failed"
  std::string result;  // the output, or the error message
  bool operator==(const CommandOutcome&) const = default;
};

// Never fails as a whole: every error is a "failed" outcome. Console lines, kicks, bans, stops,
// starts and restarts are commands of the table, dispatched through the relay's own front door
// (lib/front_door.h), so a console line is refused with a line break as the page's is; kick and ban
// are built from a checked player name and reason; file access is that of server_files/remote.h.
Task<CommandOutcome> run_remote_command(App& app, std::string folder, PendingCommand command);

// Posts the acknowledgement; whatever comes back is dropped.
Task<void> ack_remote_command(App& app, std::string token, std::int64_t id, CommandOutcome outcome);

// The console line of a kick or ban: "{verb} {name}" and " {reason}" when there is one, from a
// payload of the name and optional reason, which may begin with the verb itself (with or without
// "/"). Errors: "Invalid player name: {name}", "The reason can't contain control characters.".
Result<std::string> player_action_line(std::string_view verb, std::string_view payload);

}  // namespace kw
