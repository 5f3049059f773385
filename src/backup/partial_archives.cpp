#include "backup/partial_archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "backup/backup.h"
#include "backup/second_copy.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/safe_path.h"
#include "records/json.h"

namespace kw {

namespace fs = std::filesystem;

namespace partial_archives {

constexpr const char* kPartialRecordsFolder = "partial-archives";

std::mutex partials_mu;
std::set<std::string> partials_writing;  // records of this process's archives still being written

fs::path partial_records(const App& app) { return app.data_dir() / kPartialRecordsFolder; }

}  // namespace partial_archives

using namespace partial_archives;

namespace {

// Whether `name` is a name partial_archive_name gives: "{stem}-{16 hex digits}.zip.partial".
bool has_random_part(const std::string& name) {
  constexpr std::string_view kEnd = ".zip.partial";
  if (name.size() < kEnd.size() + 17 || !name.ends_with(kEnd)) return false;
  const std::string_view tag = std::string_view(name).substr(name.size() - kEnd.size() - 16, 16);
  return name[name.size() - kEnd.size() - 17] == '-' &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool made_no_earlier_than(int dir, const std::string& name, const struct timespec& since) {
  struct statx sx {};
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME | STATX_CTIME, &sx) != 0)
    return false;
  const struct statx_timestamp made = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return made.tv_sec > since.tv_sec || (made.tv_sec == since.tv_sec && int64_t(made.tv_nsec) >= since.tv_nsec);
}

void remove_interrupted_archives(App& app) {
  if (app.data_dir().empty()) return;
  auto records = open_folder(partial_records(app));
  if (!records) return;
  for (const std::string& file : folder_names(records->get())) {
    if (!file.starts_with("partial-") || !file.ends_with(".json")) continue;
    {
      std::lock_guard lock(partials_mu);
      if (partials_writing.count(file)) continue;  // an archive this process is writing now
    }
    UniqueFd in(::openat(records->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ReadOutcome text = in ? read_whole_fd(in.get(), 64 * 1024) : ReadOutcome{std::nullopt, errno};
    auto r = text.text ? json::parse(*text.text) : Result<json::Value>(err(text.error_text()));
    const json::Value* v = r ? &*r : nullptr;
    // The file's identity, or (a record kept before the file was made) none of it.
    const bool whole =
        v && v->is_object() && v->contains("folder") && (*v)["folder"].is_string() && v->contains("name") &&
        (*v)["name"].is_string() &&
        (v->contains("dev") ? (*v)["dev"].is_number_unsigned() && v->contains("ino") && (*v)["ino"].is_number_unsigned()
                            : !v->contains("ino"));
    if (!whole) {
      // Half-written by a stop as it was made: it names nothing for certain.
      log_line("backup: the record " + file + " can't be read; nothing is removed for it");
      ::unlinkat(records->get(), file.c_str(), 0);
      continue;
    }
    const fs::path folder((*v)["folder"].get<std::string>());
    const std::string name = (*v)["name"].get<std::string>();
    const bool identified = v->contains("dev");
    const auto number = [&](const char* key) -> std::optional<uint64_t> {
      if (!v->contains(key) || !(*v)[key].is_number_unsigned()) return std::nullopt;
      return (*v)[key].get<uint64_t>();
    };
    auto dir = is_plain_name(name) && name.ends_with(".zip.partial") ? open_folder(folder)
                                                                     : Result<UniqueFd>(err("not a partial archive"));
    struct stat ds {
    }, st{};
    // The archive folder recorded (records of earlier versions name it by its path alone).
    const bool in_folder = dir && ::fstat(dir->get(), &ds) == 0 &&
                           (!number("folder_dev") || (number("folder_dev") == uint64_t(ds.st_dev) &&
                                                      number("folder_ino") == uint64_t(ds.st_ino)));
    if (in_folder && ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      bool own = false;
      if (identified) {
        own = uint64_t(st.st_dev) == (*v)["dev"].get<uint64_t>() && uint64_t(st.st_ino) == (*v)["ino"].get<uint64_t>();
      } else {
        // Recorded by its name alone: the file that step made, as the step left it (see above).
        struct stat rs {};
        own = has_random_part(name) && st.st_nlink == 1 && st.st_size == 0 && ::fstat(in.get(), &rs) == 0 &&
              made_no_earlier_than(dir->get(), name, rs.st_mtim);
        if (!own)
          log_line("backup: " + (folder / name).string() +
                   " is not the empty file the interrupted backup made there; left where it is");
      }
      if (own) {
        if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
          log_line("backup: " + (folder / name).string() +
                   ", left by an interrupted backup, can't be removed: " + os_error_text(errno));
          continue;  // the record stays for the next start
        }
        log_line("backup: removed " + (folder / name).string() + ", left by an interrupted backup");
      }
    }
    ::unlinkat(records->get(), file.c_str(), 0);
  }
}

Task<void> remove_interrupted_archives_task(App& app) {
  co_await app.runtime().run_blocking([&app] {
    remove_interrupted_archives(app);
    // After the partial archives: an archive a kill left unnamed is owed no copy.
    finish_interrupted_copies(app);
  });
}

}  // namespace kw
