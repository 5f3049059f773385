#include "server_process/rust_launch.h"

#include <filesystem>

namespace kw {

Result<LaunchPlan> build_rust_launch_plan(const std::string& folder, uint16_t rcon_port,
                                          const std::string& rcon_password,
                                          const std::vector<std::string>& extra_args) {
  const std::filesystem::path program = std::filesystem::path(folder) / kRustServerProgram;
  std::error_code ec;
  if (!std::filesystem::exists(program, ec))
    return err(std::string(kRustServerProgram) + " not found in " + folder +
               ". Run the setup wizard's install/update step first.");
  LaunchPlan plan;
  plan.program = program.string();
  plan.args = {
      "-batchmode",     "-nographics", "+server.identity", "kettleway", "+rcon.port", std::to_string(rcon_port),
      "+rcon.password", rcon_password, "+rcon.web",        "true"};
  plan.args.insert(plan.args.end(), extra_args.begin(), extra_args.end());
  return plan;
}

}  // namespace kw
