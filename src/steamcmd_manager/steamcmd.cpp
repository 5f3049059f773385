#include "steamcmd_manager/steamcmd.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>

#include "lib/app.h"
#include "lib/async_lock.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// A relative path that stays inside its starting folder, or none for a name that must be skipped.
std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  fs::path out;
  int level = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (level == 0) return std::nullopt;
      --level;
      out = out.parent_path();
    } else if (!part.empty() && part != ".") {
      ++level;
      out /= std::string(part);
    }
    start = end + 1;
  }
  return out;
}

std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

// Writes the entry as a new file `name` in the folder `dir`, renamed into place.
Status write_entry(zip_t* archive, zip_uint64_t index, int dir, const std::string& name) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!in) return err(zip_text(zip_get_error(archive)));
  Result<bool> placed = place_new_file(dir, name, 0666, [&](int out) -> Status {
    char buf[1 << 15];
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
      if (n < 0) return err(zip_text(zip_file_get_error(in.get())));
      if (n == 0) break;
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return err(os_error_text(errno));
        done += w;
      }
    }
    return ok();
  });
  if (!placed) return std::move(placed).take_error();
  return ok();
}

std::shared_ptr<AsyncLock>& install_lock() {
  static auto lock = std::make_shared<AsyncLock>();
  return lock;
}

// A fresh folder name beside `dir` for unpacking.
fs::path staging_dir(const fs::path& dir) {
  static std::atomic<unsigned> counter{0};
  return dir.parent_path() /
         ("." + dir.filename().string() + ".unpack-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

Result<fs::path> unpack_into_place(const std::string& archive, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  const fs::path staging = staging_dir(dir);
  fs::create_directories(staging, ec);
  if (ec) return err(os_error_text(ec.value()));
  auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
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
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    std::string why = "Invalid SteamCMD archive: " + zip_text(&error);
    zip_error_fini(&error);
    return err(std::move(why));
  }
  zip_t* opened = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!opened) {
    zip_source_free(src);
    std::string why = "Invalid SteamCMD archive: " + zip_text(&error);
    zip_error_fini(&error);
    return err(std::move(why));
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);

  // Everything is made below the folder's descriptor, no link followed on the way.
  UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return err(os_error_text(errno));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      return err(zip_text(zip_get_error(archive.get())));
    const std::string_view name(st.name);
    const std::optional<fs::path> rel = safe_entry_path(name);
    if (!rel) continue;
    std::vector<std::string> parts;
    for (const fs::path& part : *rel) parts.push_back(part.string());
    const bool folder = name.back() == '/' || name.back() == '\\';
    if (parts.empty()) continue;
    Result<UniqueFd> dir = make_folders_beneath(root.get(), parts, folder ? parts.size() : parts.size() - 1);
    if (!dir) return std::move(dir).take_error();
    if (folder) continue;
    if (Status s = write_entry(archive.get(), static_cast<zip_uint64_t>(i), dir->get(), parts.back()); !s) return s;
  }
  return ok();
}

std::string exit_status_text(ExitCode code) {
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
  if (fs::exists(program, ec)) co_return program;

  // One fetch at a time: whoever waited finds the program in place.
  AsyncLock::Guard held = co_await install_lock()->lock();
  if (fs::exists(program, ec)) co_return program;

  emit_download_progress(app.events(), "SteamCMD", 0.0);
  std::unique_ptr<HttpClient> client = HttpClient::plain();
  auto started = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req("GET", app.endpoints().get("steam") + "/client/installer/steamcmd.zip");
  req.on_progress = [started](uint64_t, std::optional<uint64_t>) { started->store(true); };
  const SteamCmdDownloadLimits& limits = app.part<SteamCmdDownloadLimits>();
  req.max_response_bytes = limits.max_archive_bytes;
  req.pace_limit = HttpPaceLimit{limits.grace, limits.min_average_bytes_per_second};
  Result<HttpResponse> resp = co_await client->send(std::move(req));
  if (!resp) {
    if (started->load()) co_return err("Failed to read SteamCMD download: " + resp.error());
    co_return err("Failed to download SteamCMD: " + resp.error());
  }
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
    if (!fs::is_regular_file(staged_program, e)) {
      fs::remove_all(staging, e);
      return err("SteamCMD extraction completed but " + std::string(kSteamCmdProgram) +
                 " was not found at the expected path");
    }
    if (Status s = mark_executable(staged_program.string()); !s) {
      fs::remove_all(staging, e);
      return std::move(s).take_error();
    }
    // A folder left by an earlier, failed attempt (without the program) gives way.
    fs::remove_all(target, e);
    fs::rename(staging, target, e);
    if (e) {
      const std::string why = os_error_text(e.value());
      fs::remove_all(staging, e);
      return err(why);
    }
    return target / kSteamCmdProgram;
  };
  co_return co_await app.runtime().run_blocking(std::move(place));
}

Task<Status> run_steamcmd_install(App& app, fs::path program, std::string folder) {
  auto run = [program, folder] {
    return run_program(program.string(), {"+login", "anonymous", "+force_install_dir", folder, "+app_update",
                                          std::string(kRustDedicatedAppId), "validate", "+quit"});
  };
  Result<ProgramOutput> out = co_await app.runtime().run_blocking(std::move(run));
  if (!out) co_return err("Failed to run SteamCMD: " + out.error());
  if (out->exit_code != 0)
    co_return err("SteamCMD exited with " + exit_status_text(out->exit_code) + ": " + decode_utf8_lenient(out->err));
  co_return ok();
}

}  // namespace kw
