#pragma once
// A process started as a start of the program starts a server: with a token of its own in its
// environment, and the launch a start records for it (for write_pid_file).
#include "platform/process.h"
#include "server_process/server_record.h"

namespace kw::test {

// Gives `o` a new token and answers the launch to record for the process `o` starts.
inline ServerLaunch as_server_launch(SpawnOptions& o) {
  ServerLaunch launch{o.program, o.args, std::nullopt, new_server_token()};
  o.env.push_back(server_token_entry(launch.token));
  return launch;
}

}  // namespace kw::test
