/*
 * Builds a new Minecraft server folder and gives it its final name only once it is whole.
 * create_server checks the name and target, has make_new_server_folder make a hidden working
 * folder, and lets install_server_files fill it with a downloaded jar or an installer's output.
 * Success and failure both end in cleanup_failed_creation, which either names the folder or
 * removes it. The checks, the staging and the clean-up can be called on their own by other
 * commands that make server folders.
 */
#include "server_creation/create.h"

#include <cerrno>

#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/digest.h"
#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "server_creation/download.h"
#include "settings/server_settings.h"
#include "version_apis/download_resolution.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Forge and NeoForge differ only in their names.
struct Installer {
  std::string_view display;  // "Forge"
  std::string_view file;     // "forge-installer.jar"
  // Finds the download for a Minecraft version; run_installer awaits it before anything is
  // fetched.
  Task<Result<JarDownload>> (*resolve)(App&, std::string);
};
constexpr Installer kForge{"Forge", "forge-installer.jar", &resolve_forge_installer};
constexpr Installer kNeoForge{"NeoForge", "neoforge-installer.jar", &resolve_neoforge_installer};

// The downloaded jar against the digest its service published, before anything runs it.
Task<Status> check_published_digest(App& app, const JarDownload& jar, fs::path file) {
  // A service that published no digest leaves nothing to compare, and the jar is accepted as it
  // came. When both are given, only the SHA-256 is compared.
  if (!jar.sha1 && !jar.sha256) co_return ok();
  const DigestKind kind = jar.sha256 ? DigestKind::Sha256 : DigestKind::Sha1;
  const std::string published = jar.sha256 ? *jar.sha256 : *jar.sha1;
  Result<std::string> actual =
      co_await app.runtime().run_blocking([file, kind] { return digest_file_hex(kind, file); });
  if (!actual) co_return std::move(actual).take_error();
  if (!same_digest(published, *actual))
    co_return err(std::string("Server jar download does not match its published ") +
                  (kind == DigestKind::Sha256 ? "SHA-256" : "SHA-1") + " checksum");
  co_return ok();
}

// Takes the lookup as a task not yet awaited, so one function serves vanilla, Paper and Fabric: a
// failed lookup ends it before any download, and the digest is compared only once the file is
// complete.
Task<Status> download_server_jar(App& app, Task<Result<JarDownload>> resolve, fs::path file) {
  Result<JarDownload> jar = co_await std::move(resolve);
  if (!jar) co_return std::move(jar).take_error();
  if (Status s = co_await download_with_progress(app, jar->url, file, "Server jar"); !s) co_return s;
  co_return co_await check_published_digest(app, *jar, file);
}

Task<Status> run_installer(App& app, const Installer& kind, std::string mc_version, fs::path java, fs::path folder) {
  const std::string name(kind.display);
  Result<JarDownload> jar = co_await kind.resolve(app, std::move(mc_version));
  if (!jar) co_return std::move(jar).take_error();
  const fs::path installer = folder / kind.file;
  if (Status s = co_await download_with_progress(app, jar->url, installer, name + " installer"); !s) co_return s;

  const std::string label = "Installing " + name + " server";
  emit_download_progress(app.events(), label, 0.0, true);
  // Bounded: only the end of its output is kept, and a run that goes silent or takes too long is
  // ended; meanwhile the page is told that it runs.
  const OutputBounds bounds = app.part<InstallerBounds>().installer;
  EventBus& events = app.events();
  // Paths, bounds and label are copied into the closure that runs elsewhere; only the event bus,
  // which belongs to the app, is held by reference. The inner callback may refer to the label
  // because it lives no longer than the run.
  auto run = [java, installer, folder, bounds, &events, label] {
    auto tell = [&events, &label](std::chrono::milliseconds elapsed, uint64_t bytes) {
      emit_download_progress(events, label + " (running " + run_progress_text(elapsed, bytes) + ")", 0.0, true);
    };
    return run_program_bounded(java.string(), {"-jar", installer.string(), "--installServer"}, folder.string(), bounds,
                               tell);
  };
  // Three different failures follow: the program could not be run, it was stopped for breaking its
  // bounds, or it ended by itself with a non-zero exit code. Only the last is explained from its
  // output.
  Result<BoundedRun> out = co_await app.runtime().run_blocking(std::move(run));
  if (!out) co_return err("Failed to run the " + name + " installer: " + out.error());
  if (auto stopped = bounded_run_failure("The " + name + " installer", *out, bounds))
    co_return err(*stopped + ". Check your connection and try again.");
  emit_download_progress(app.events(), label, 100.0);
  if (out->output.exit_code != 0)
    co_return err(name + " installer exited with an error: " + describe_process_failure(out->output));
  // The installer and its log, such as forge-installer.jar and forge-installer.jar.log, are of no
  // use to the finished server. Failing to remove them does not fail the installation, so the
  // error code is ignored.
  std::error_code ec;
  fs::remove(installer, ec);
  fs::remove(fs::path(installer.string() + ".log"), ec);
  co_return ok();
}

}  // namespace

// "paper" with "1.21.1" gives paper-1.21.1.jar. The version is pasted in unchecked, so
// install_server_files tests the result before using it as a path.
std::string server_jar_file_name(std::string_view platform, std::string_view mc_version) {
  if (platform == "paper") return "paper-" + std::string(mc_version) + ".jar";
  if (platform == "fabric") return "fabric-server-" + std::string(mc_version) + ".jar";
  return "server.jar";
}

Status check_folder_name(std::string_view name) {
  if (name.empty()) return err("The server name can't be empty.");
  // The explicit length 4 makes the NUL part of the set; taken as a plain C string, the literal
  // would end before it. "my.server" passes, "a/b" and ".." do not.
  const bool plain =
      name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  if (!plain)
    return err(std::string(name) + " can't be used as a folder name: use a single name without /, \\, : or NUL.");
  return ok();
}

namespace {
std::string creation_exists_text(const fs::path& path) {
  return path.string() + " already exists. Choose a different name or location.";
}
}  // namespace

Status check_target_free(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself and not at where it leads, so even a dangling link counts as taken.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (!ec && st.type() != fs::file_type::not_found) return err(creation_exists_text(path));
  return ok();
}

Result<PendingFolder> make_new_server_folder(App& app, const fs::path& folder, std::string_view purpose) {
  // A bare relative name such as "Survival" has an empty parent path, which stands for the current
  // directory.
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(os_error_text(ec.value()));
  return PendingFolder::make(pending_work_folder(app.data_dir()), parent, purpose);
}

// Takes the outcome of the steps as a Status, so callers hand over failures too instead of
// returning early and leaving the staged folder behind.
Result<std::string> cleanup_failed_creation(Status result, PendingFolder& staged, const fs::path& folder,
                                            std::string_view what) {
  if (result) {
    // Only the last component is passed: for /srv/Survival the staged folder becomes "Survival" in
    // the parent it was made in. A non-zero answer is an errno value, and it turns the success
    // into a failure that goes on to the removal below.
    const int named = staged.finish(folder.filename().string());
    if (named == 0) return folder.string();
    // Another creation, a copy or the user took the name meanwhile: theirs stays, ours goes.
    result = err(named == EEXIST ? creation_exists_text(folder) : os_error_text(named));
  }
  std::string message = std::move(result).take_error().message;
  // Kept before the removal because the message may need it afterwards.
  const std::string staged_path = staged.path().string();
  // Only the folder made, checked by its identity; however deep its trees, with a few descriptors,
  // links inside removed and never followed.
  const int removed = staged.remove();
  if (removed == 0) return err(std::move(message));
  return err(message + " (additionally, failed to clean up the partially-" + std::string(what) + " folder at " +
             staged_path + ": " + os_error_text(removed) + " - you may need to delete it manually)");
}

std::string describe_process_failure(const ProgramOutput& output) {
  // Standard error is tried first; a stream holding nothing but white space counts as empty and
  // the next one is tried.
  for (const std::string* stream : {&output.err, &output.out}) {
    const std::string text = decode_utf8_lenient(*stream);
    const std::string_view trimmed = trim_unicode(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "no output (exit code " + std::to_string(output.exit_code) + ")";
}

Task<Status> install_server_files(App& app, std::string platform, std::string mc_version, fs::path folder) {
  // The version names the jar: one from a service, a modpack or a recipe passes the name rule.
  const std::string jar = server_jar_file_name(platform, mc_version);
  // Tested before Java or any download is fetched. For platforms other than Paper and Fabric the
  // name is the fixed server.jar, so the version is not judged here.
  if (auto problem = new_name_problem(jar)) co_return err("Refusing unsafe file name: " + *problem);

  const std::uint8_t major = co_await resolve_java_major(app, mc_version);
  // Every platform needs the runtime in place, though only the installers use its path during
  // creation.
  Result<fs::path> java = co_await ensure_java_runtime(app, major);
  if (!java) co_return std::move(java).take_error();

  Status installed;
  if (platform == "vanilla") {
    installed = co_await download_server_jar(app, resolve_vanilla_jar(app, mc_version), folder / "server.jar");
  } else if (platform == "paper") {
    // Stored under the name tested above, which carries the version; the vanilla jar is plain
    // server.jar.
    installed = co_await download_server_jar(app, resolve_paper_jar(app, mc_version), folder / jar);
  } else if (platform == "fabric") {
    installed = co_await download_server_jar(app, resolve_fabric_jar(app, mc_version), folder / jar);
  } else if (platform == "forge" || platform == "neoforge") {
    installed = co_await run_installer(app, platform == "forge" ? kForge : kNeoForge, mc_version, *java, folder);
  } else {
    installed = err("Unknown platform: " + platform);
  }
  if (!installed) co_return installed;

  // Replaces any eula.txt the installer wrote.
  co_return co_await app.runtime().run_blocking(
      [folder] { return write_file_atomically(folder / "eula.txt", "eula=true\n"); });
}

Task<Result<std::string>> create_server(App& app, std::string platform, std::string mc_version,
                                        std::string parent_folder, std::string name) {
  // Both refusals come before anything is made on disk, so they need no clean-up.
  if (Status s = check_folder_name(name); !s) co_return std::move(s).take_error();
  const fs::path folder = fs::path(parent_folder) / name;
  if (Status s = check_target_free(folder); !s) co_return std::move(s).take_error();
  // Made before the long steps (Java, downloads, an installer), under a hidden name: what a failure
  // removes is this folder alone, and a kill leaves nothing under the name.
  Result<PendingFolder> staged =
      co_await app.runtime().run_blocking([&app, folder] { return make_new_server_folder(app, folder); });
  if (!staged) co_return std::move(staged).take_error();
  const fs::path work = staged->path();

  // A failure is not returned here: it must pass through finish, or the staged folder would stay.
  Status installed = co_await install_server_files(app, platform, mc_version, work);
  // Captures by reference, which holds because this coroutine waits for the closure to end before
  // its locals go.
  auto finish = [&]() -> Result<std::string> {
    // Written while the folder still has its hidden name, so the settings are already there when
    // the final name appears.
    if (installed) {
      (void)set_created_mc_version(work.string(), mc_version);
      (void)set_server_game_type(work.string(), GameType::Minecraft);
    }
    return cleanup_failed_creation(std::move(installed), *staged, folder);
  };
  co_return co_await app.runtime().run_blocking(std::move(finish));
}

}  // namespace kw
