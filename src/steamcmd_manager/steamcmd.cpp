/*
 * Finds or installs the SteamCMD program, then runs it to install the dedicated server into a
 * folder. An install goes from a lock through the download and a staging folder to a rename onto
 * the final path. A program present at that path is what later calls take as a finished install,
 * so it must appear there only when complete. Unpacking, placing and running the program are
 * handed to run_blocking while the coroutine waits for the result.
 */
#include "steamcmd_manager/steamcmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "lib/app.h"
#include "lib/async_lock.h"
#include "lib/beneath.h"
#include "lib/download_limits.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/server_root.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"
#include "platform/program_run.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Made on the first call and shared by the whole process, whichever App asks; the language
// guarantees a single construction even when threads race to it.
std::shared_ptr<AsyncLock>& install_lock() {
  static auto lock = std::make_shared<AsyncLock>();
  return lock;
}

// A fresh folder name beside `dir` for unpacking.
fs::path staging_dir(const fs::path& dir) {
  static std::atomic<unsigned> counter{0};
  // The process id keeps two running programs apart and the counter keeps attempts within one
  // apart, as in ".steamcmd.unpack-4321-0" and then "-1". Sharing the parent folder lets the later
  // rename stay within one file system, which rename needs.
  return dir.parent_path() /
         ("." + dir.filename().string() + ".unpack-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Returns the staging folder and leaves `dir` itself untouched. On success the caller takes over
// that folder and must rename or remove it; after a failed extraction it is already removed here.
Result<fs::path> unpack_into_place(const std::string& archive, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  const fs::path staging = staging_dir(dir);
  fs::create_directories(staging, ec);
  if (ec) return err(os_error_text(ec.value()));
  auto drop_staging = [&] { (void)remove_tree_at_path(staging); };
  if (Status s = extract_steamcmd_archive(archive, staging); !s) {
    drop_staging();
    return std::move(s).take_error();
  }
  return staging;
}

}  // namespace

Result<fs::path> steamcmd_dir(App& app) {
  if (app.data_dir().empty()) return err("Could not resolve app data directory: no data folder is set");
  return app.data_dir() / "steamcmd";
}

Status extract_steamcmd_archive(std::string_view bytes, const fs::path& dest) {
  Result<ZipReader> archive = ZipReader::open_bytes(std::string(bytes));
  if (!archive) return err("Invalid SteamCMD archive: " + archive.error());
  Result<std::vector<ZipReader::Entry>> entries = archive->entries();
  if (!entries) return std::move(entries).take_error();
  // The one unpacking every archive from outside goes through: the limits checked before the first
  // write, everything made below the folder's descriptor without following a link.
  UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // `dest` must already exist as a real folder: a missing one, a plain file or a link in its last
  // part fails here, before anything is written.
  if (!root) return err(os_error_text(errno));
  return archive->extract(*entries, root.get());
}

std::string exit_status_text(ExitCode code) {
  // A negative code is shown by its bits: -1073741819 becomes "0xC0000005". The prefix, eight
  // digits and the closing NUL take 11 of the 16 bytes.
  if (code < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(code));
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

Task<Result<fs::path>> ensure_steamcmd(App& app) {
  Result<fs::path> dir = steamcmd_dir(app);
  if (!dir) co_return std::move(dir).take_error();
  const fs::path program = *dir / kSteamCmdProgram;
  std::error_code ec;
  // With `ec` passed, a failed lookup counts as absent instead of throwing, so the install is then
  // attempted.
  if (fs::exists(program, ec)) co_return program;

  // One fetch at a time: whoever waited finds the program in place.
  AsyncLock::Guard held = co_await install_lock()->lock();
  // The guard lives in the coroutine's frame, so the lock stays held across every wait below,
  // until the program is in place or the attempt has failed.
  if (fs::exists(program, ec)) co_return program;

  emit_download_progress(app.events(), "SteamCMD", 0.0);
  std::unique_ptr<HttpClient> client = HttpClient::plain();
  // Shared because the request, and the callback inside it, is moved into the client while this
  // coroutine still reads the flag. It tells a transfer that broke off midway from one that never
  // began.
  auto started = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req("GET", app.endpoints().get("steam") + "/client/installer/steamcmd.zip");
  req.on_progress = [started](uint64_t, std::optional<uint64_t>) { started->store(true); };
  limit_download(app, req, app.part<SteamCmdDownloadLimits>().max_archive_bytes);
  Result<HttpResponse> resp = co_await client->send(std::move(req));
  if (!resp) {
    if (started->load()) co_return err("Failed to read SteamCMD download: " + resp.error());
    co_return err("Failed to download SteamCMD: " + resp.error());
  }
  // An answer such as 404 is a completed request, so it passes the test above and must be caught
  // here, before its body is taken for an archive.
  if (!resp->success()) co_return err("SteamCMD download returned " + http_status_text(resp->status));
  emit_download_progress(app.events(), "SteamCMD", 50.0);

  const fs::path target = *dir;
  auto unpack = [archive = std::move(resp->body), target] { return unpack_into_place(archive, target); };
  Result<fs::path> staged = co_await app.runtime().run_blocking(std::move(unpack));
  if (!staged) co_return std::move(staged).take_error();
  emit_download_progress(app.events(), "SteamCMD", 100.0);

  auto place = [staging = *staged, target]() -> Result<fs::path> {
    std::error_code e;
    const fs::path staged_program = staging / kSteamCmdProgram;
    // Checked before the old folder is removed, so an archive without the program costs nothing
    // that was there.
    if (!fs::is_regular_file(staged_program, e)) {
      (void)remove_tree_at_path(staging);
      return err("SteamCMD extraction completed but " + std::string(kSteamCmdProgram) +
                 " was not found at the expected path");
    }
    // Done before the rename: if the program reached its final path first and this step then
    // failed, later calls would find it and return it without execute permission.
    if (Status s = mark_executable(staged_program.string()); !s) {
      (void)remove_tree_at_path(staging);
      return std::move(s).take_error();
    }
    // A folder left by an earlier, failed attempt (without the program) gives way.
    (void)remove_tree_at_path(target);
    // A folder cannot be renamed onto one that still has content, hence the removal just before.
    fs::rename(staging, target, e);
    if (e) {
      const std::string why = os_error_text(e.value());
      (void)remove_tree_at_path(staging);
      return err(why);
    }
    return target / kSteamCmdProgram;
  };
  co_return co_await app.runtime().run_blocking(std::move(place));
}

Task<Status> run_steamcmd_install(App& app, fs::path program, std::string folder) {
  // Bounded: only the end of its output is kept, and a run that goes silent or takes too long is
  // ended; meanwhile the page is told that it runs.
  const OutputBounds bounds = app.part<InstallerBounds>().steamcmd;
  EventBus& events = app.events();
  auto run = [program, folder, bounds, &events] {
    auto tell = [&events](std::chrono::milliseconds elapsed, uint64_t bytes) {
      emit_download_progress(events, "Running SteamCMD (" + run_progress_text(elapsed, bytes) + ")", 0.0, true);
    };
    // SteamCMD carries out its "+" commands in order, so the folder is set before the update that
    // uses it. "validate" has it check the files already there, and "+quit" ends it instead of
    // leaving it at its prompt.
    return run_program_bounded(program.string(),
                               {"+login", "anonymous", "+force_install_dir", folder, "+app_update",
                                std::string(kRustDedicatedAppId), "validate", "+quit"},
                               {}, bounds, tell);
  };
  Result<BoundedRun> out = co_await app.runtime().run_blocking(std::move(run));
  if (!out) co_return err("Failed to run SteamCMD: " + out.error());
  // Asked before the exit code, so a run ended for breaking its bounds is reported with that
  // reason and not as an ordinary failed exit.
  if (auto stopped = bounded_run_failure("SteamCMD", *out, bounds))
    co_return err(*stopped + ". Check your connection and try again.");
  if (out->output.exit_code != 0)
    co_return err("SteamCMD exited with " + exit_status_text(out->output.exit_code) + ": " +
                  decode_utf8_lenient(out->output.err));
  co_return ok();
}

}  // namespace kw
