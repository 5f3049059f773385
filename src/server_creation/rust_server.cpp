/*
 * Builds the server in stages: checks that touch nothing, a hidden staging folder, the SteamCMD
 * install into it, then one closing step that runs whether the install worked or not.
 */
#include "server_creation/rust_server.h"

#include <filesystem>

#include "lib/app.h"
#include "server_creation/create.h"
#include "settings/server_settings.h"
#include "steamcmd_manager/steamcmd.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

Task<Status> install_rust_server(App& app, std::string folder) {
  Result<fs::path> steamcmd = co_await ensure_steamcmd(app);
  if (!steamcmd) co_return std::move(steamcmd).take_error();
  co_return co_await run_steamcmd_install(app, *steamcmd, folder);
}

}  // namespace

Task<Result<std::string>> create_rust_server(App& app, std::string parent_folder, std::string name) {
  if (Status s = check_folder_name(name); !s) co_return std::move(s).take_error();
  const fs::path folder = fs::path(parent_folder) / name;
  if (Status s = check_target_free(folder); !s) co_return std::move(s).take_error();
  // Made under a hidden name before SteamCMD is fetched or run (create.h).
  Result<PendingFolder> staged =
      co_await app.runtime().run_blocking([&app, folder] { return make_new_server_folder(app, folder); });
  if (!staged) co_return std::move(staged).take_error();
  const fs::path work = staged->path();

  // A failure is held here, not returned, so the closing step still gets to remove the staged
  // folder.
  Status installed = co_await install_rust_server(app, work.string());
  auto finish = [&]() -> Result<std::string> {
    // Written to the hidden path, as the folder takes its final name only in the call below.
    if (installed) (void)set_server_game_type(work.string(), GameType::Rust);
    return cleanup_failed_creation(std::move(installed), *staged, folder);
  };
  // The references in `finish` stay valid because this coroutine's locals live until the awaited
  // call ends.
  co_return co_await app.runtime().run_blocking(std::move(finish));
}

}  // namespace kw
