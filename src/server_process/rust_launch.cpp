/*
 * Builds the start of a Rust server from its folder: the program is opened once below the folder's
 * handle, judged through that descriptor, and the same descriptor travels on in the plan.
 */
#include "server_process/rust_launch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace kw {

Result<LaunchPlan> build_rust_launch_plan(const ServerRoot& root, uint16_t rcon_port, const std::string& rcon_password,
                                          const std::vector<std::string>& extra_args) {
  const std::string name(kRustServerProgram);
  auto not_found = [&] {
    return err(name + " not found in " + root.path().string() + ". Run the setup wizard's install/update step first.");
  };
  // Opened as itself (O_PATH with no link followed opens a link as the link), and judged on that.
  UniqueFd file = root.open_at(name, O_PATH);
  if (!file) {
    // Only a missing file gets the install hint; another failure, such as a denied permission,
    // keeps its own cause.
    if (errno == ENOENT) return not_found();
    return root_error(errno, name);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return err(os_error_text(errno));
  // The open and fstat both succeeded, so errno says nothing about the link; ELOOP is passed by
  // hand.
  if (S_ISLNK(st.st_mode)) return root_error(ELOOP, name);
  if (!S_ISREG(st.st_mode)) return not_found();
  LaunchPlan plan;
  plan.program = (root.path() / name).string();
  // Shared, so that copies of the plan hold one descriptor, open until the last of them goes.
  plan.program_file = std::make_shared<UniqueFd>(std::move(file));
  plan.args = {
      "-batchmode",     "-nographics", "+server.identity", "kettleway", "+rcon.port", std::to_string(rcon_port),
      "+rcon.password", rcon_password, "+rcon.web",        "true"};
  plan.args.insert(plan.args.end(), extra_args.begin(), extra_args.end());
  return plan;
}

}  // namespace kw
