#pragma once
// The launch plan of the game Rust's dedicated server: the folder's RustDedicated program with its
// RCON settings on the command line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "server_process/launch_plan.h"

namespace kw {

inline constexpr std::string_view kRustServerProgram = "RustDedicated";

// Program: the folder's RustDedicated. Arguments: -batchmode, -nographics, +server.identity,
// kettleway, +rcon.port, the port, +rcon.password, the password, +rcon.web, true, then `extra_args`.
// No files. Error when the folder holds no RustDedicated: "RustDedicated not found in {folder}. Run
// the setup wizard's install/update step first."
Result<LaunchPlan> build_rust_launch_plan(const std::string& folder, uint16_t rcon_port,
                                          const std::string& rcon_password, const std::vector<std::string>& extra_args);

}  // namespace kw
