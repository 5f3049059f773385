#pragma once
// The launch plan of the game Rust's dedicated server: the folder's RustDedicated program with its
// RCON settings on the command line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/server_root.h"
#include "server_process/launch_plan.h"

namespace kw {

inline constexpr std::string_view kRustServerProgram = "RustDedicated";

// Program: the folder's RustDedicated, opened below the folder's handle and checked on what was
// opened (a regular file; a link there, wherever it leads, is never run), and handed over as
// `program_file`, so that the start runs that very file. Arguments: -batchmode, -nographics,
// +server.identity, kettleway, +rcon.port, the port, +rcon.password, the password, +rcon.web, true,
// then `extra_args`. No files. Errors: "RustDedicated not found in {folder}. Run the setup
// wizard's install/update step first." when there is none (or it is no file), the path rule's
// "Refusing unsafe path: RustDedicated" for a link, and the system's text.
Result<LaunchPlan> build_rust_launch_plan(const ServerRoot& root, uint16_t rcon_port, const std::string& rcon_password,
                                          const std::vector<std::string>& extra_args);

}  // namespace kw
