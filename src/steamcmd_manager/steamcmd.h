#pragma once
// SteamCMD, the outside program that installs the Rust dedicated server: kept in the folder
// "steamcmd" of the application data folder, fetched from Steam's download service ("steam" in the
// endpoints object, /client/installer/steamcmd.zip) and unpacked there the first time it is needed,
// and used unchanged from then on.
//
//   Result<std::filesystem::path> program = co_await ensure_steamcmd(app);
//   Status installed = co_await run_steamcmd_install(app, *program, server_folder_text);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "platform/process.h"

namespace kw {

class App;

// The largest SteamCMD archive read (about 3 MB today, held in memory whole); its download keeps
// every download's pace (DownloadPace, lib/download_limits.h). An App part; tests lower it.
struct SteamCmdDownloadLimits {
  std::uint64_t max_archive_bytes = std::uint64_t(64) << 20;
};

// The program's file name inside the SteamCMD folder.
inline constexpr std::string_view kSteamCmdProgram = "steamcmd";
// Steam's application number of the Rust dedicated server.
inline constexpr std::string_view kRustDedicatedAppId = "258550";

// {data dir}/steamcmd; nothing is created. Error: "Could not resolve app data directory: {}".
Result<std::filesystem::path> steamcmd_dir(App& app);

// The program's path: at once when it is there (no event, no request), else after downloading
// the archive with a plain client (whole, into memory) and unpacking it, with "download-progress"
// {"SteamCMD", 0 / 50 / 100}. The archive is unpacked into a fresh folder beside the SteamCMD
// folder that takes its place only when it holds the program (then made executable), so a failed
// or interrupted unpacking leaves nothing half-made; one process-wide lock makes installs that
// start together fetch and unpack it once. A download past its cap or its pace fails with the
// client's words ("Response is larger than {} bytes", "The download is too slow: …"). Errors:
// "Failed to download SteamCMD: {}", "SteamCMD
// download returned {}" ("404 Not Found"), "Failed to read SteamCMD download: {}", "Invalid SteamCMD
// archive: {}", "SteamCMD extraction completed but steamcmd was not found at the expected path",
// and the system's text.
Task<Result<std::filesystem::path>> ensure_steamcmd(App& app);

// Unpacks a ZIP archive held in memory into `dest`, entry by entry in archive order. Entries whose
// names hold NUL, are absolute or start with a drive ("C:"), or climb above `dest` through ".."
// are skipped: nothing is ever written outside `dest`. Names ending in "/" or "\" are folders.
// Permissions and times in the archive are not applied. Errors: "Invalid SteamCMD archive: {}",
// the ZIP reader's text, or the system's text (entries already written stay).
Status extract_steamcmd_archive(std::string_view bytes, const std::filesystem::path& dest);

// Runs `program` +login anonymous +force_install_dir {folder} +app_update 258550 validate +quit and
// waits for it (no time limit). Errors: "Failed to run SteamCMD: {}" when it cannot be started,
// "SteamCMD exited with {}: {}" (exit_status_text, then its standard error as written).
Task<Status> run_steamcmd_install(App& app, std::filesystem::path program, std::string folder);

// "exit code: 8"; a code with its highest bit set in hexadecimal ("exit code: 0xC0000005").
std::string exit_status_text(ExitCode code);

}  // namespace kw
