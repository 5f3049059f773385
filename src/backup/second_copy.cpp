#include "backup/second_copy.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "backup/backup.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "lib/hex.h"
#include "lib/log.h"
#include "records/json.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyRecordsFolder = "second-copies";

std::mutex due_mu;
std::set<std::string> due_here;  // records of this process's archives whose copy is still to come

fs::path copy_records(const App& app) { return app.data_dir() / kCopyRecordsFolder; }

// "{stem}.zip", then "{stem}-2.zip", "{stem}-3.zip"...
std::string numbered(const std::string& stem, int n) {
  return n == 1 ? stem + ".zip" : stem + "-" + std::to_string(n) + ".zip";
}

}  // namespace

SecondCopyDue::SecondCopyDue(App& app, const std::string& folder, const fs::path& archive_folder, int dir,
                             const struct stat& made) {
  if (app.data_dir().empty()) return;
  std::array<uint8_t, 8> tag{};
  std::error_code ec;
  const fs::path where = fs::absolute(archive_folder, ec);
  struct stat ds {};
  if (RAND_bytes(tag.data(), int(tag.size())) != 1 || ec || ::fstat(dir, &ds) != 0) return;
  const fs::path file = copy_records(app) / ("copy-" + hex_encode(tag) + ".json");
  json::Value record = json::Value::object();
  record["server"] = folder;
  record["folder"] = where.string();
  record["folder_dev"] = uint64_t(ds.st_dev);
  record["folder_ino"] = uint64_t(ds.st_ino);
  record["dev"] = uint64_t(made.st_dev);
  record["ino"] = uint64_t(made.st_ino);
  {
    std::lock_guard lock(due_mu);
    due_here.insert(file.filename().string());
  }
  fs::create_directories(file.parent_path(), ec);
  Status s =
      ec ? Status(err(os_error_text(ec.value()))) : write_file_atomically(file, record.dump(), FileMode::Private);
  if (!s) {
    // The copy is still made; only a kill before it would leave it unmade.
    log_line("backup: no record kept of the second copy due for " + where.string() + ": " + s.error());
    std::lock_guard lock(due_mu);
    due_here.erase(file.filename().string());
    return;
  }
  file_ = file;
}

SecondCopyDue::~SecondCopyDue() {
  if (file_.empty()) return;
  ::unlink(file_.c_str());
  std::lock_guard lock(due_mu);
  due_here.erase(file_.filename().string());
}

Status copy_to_secondary(const fs::path& archive, const std::string& name, const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  const std::string stem = name.substr(0, name.size() - 4);
  Status copied;
  for (int k = 1;; ++k) {
    copied = copy_file_whole(archive, fs::path(dir) / numbered(stem, k), CopyMode::KeepExisting);
    if (copied || copied.error() != os_error_text(EEXIST) || k >= 100) break;
  }
  return copied;
}

namespace {

// Whether the two open files hold the same bytes.
bool same_bytes(int a, int b) {
  std::array<char, 65536> x{}, y{};
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(a, x.data(), x.size(), at);
    if (n < 0) return false;
    ssize_t m = 0;
    while (m < n) {
      const ssize_t got = ::pread(b, y.data() + m, size_t(n - m), at + m);
      if (got <= 0) return false;
      m += got;
    }
    if (n == 0) return ::pread(b, y.data(), 1, at) == 0;
    if (std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
    at += n;
  }
}

// Whether the folder `dir` holds a whole copy of the archive open at `archive` (of `size` bytes),
// named as copy_to_secondary names the copies of `name`.
bool has_copy(const std::string& dir, const std::string& name, int archive, off_t size) {
  auto folder = open_folder(dir);
  if (!folder) return false;
  const std::string stem = name.substr(0, name.size() - 4);
  for (int k = 1; k <= 100; ++k) {
    UniqueFd copy(::openat(folder->get(), numbered(stem, k).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!copy) {
      if (errno == ENOENT) return false;
      continue;
    }
    if (::fstat(copy.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size && same_bytes(archive, copy.get()))
      return true;
  }
  return false;
}

// Settles the record `r`: true when it may go.
bool finish_copy(const json::Value& r) {
  const std::string server = r.at("server").get<std::string>();
  auto dir = open_folder(r.at("folder").get<std::string>());
  struct stat ds {};
  if (!dir || ::fstat(dir->get(), &ds) != 0 || uint64_t(ds.st_dev) != r.at("folder_dev").get<uint64_t>() ||
      uint64_t(ds.st_ino) != r.at("folder_ino").get<uint64_t>())
    return true;  // the archive folder is gone, or another folder has its name
  // The archive by its identity, under a name an archive takes (never an archive in progress).
  std::string name;
  UniqueFd archive;
  for (const std::string& n : folder_names(dir->get())) {
    if (!n.ends_with(".zip")) continue;
    UniqueFd fd(::openat(dir->get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_dev) == r.at("dev").get<uint64_t>() && uint64_t(st.st_ino) == r.at("ino").get<uint64_t>()) {
      name = n;
      archive = std::move(fd);
      break;
    }
  }
  if (!archive) return true;  // never named (the start took the partial archive away), or pruned
  const std::optional<std::string> second = get_secondary_backup_dir(server);
  if (!second) return true;  // no secondary folder any more
  struct stat st {};
  if (::fstat(archive.get(), &st) != 0) return false;
  if (has_copy(*second, name, archive.get(), st.st_size)) return true;
  const Status copied = copy_to_secondary(path_of_open_file(archive.get()), name, *second);
  if (!copied) {
    log_line("backup: the second copy of " + (fs::path(r.at("folder").get<std::string>()) / name).string() +
             ", cut short by a stop, still can't be made in " + *second + ": " + copied.error());
    return false;
  }
  log_line("backup: made the second copy of " + (fs::path(r.at("folder").get<std::string>()) / name).string() + " in " +
           *second + ", which a stop had cut short");
  return true;
}

}  // namespace

void finish_interrupted_copies(App& app) {
  if (app.data_dir().empty()) return;
  auto records = open_folder(copy_records(app));
  if (!records) return;
  for (const std::string& file : folder_names(records->get())) {
    if (!file.starts_with("copy-") || !file.ends_with(".json")) continue;
    {
      std::lock_guard lock(due_mu);
      if (due_here.count(file)) continue;  // a copy this process is about to make
    }
    UniqueFd in(::openat(records->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const ReadOutcome text = in ? read_whole_fd(in.get(), 64 * 1024) : ReadOutcome{std::nullopt, errno};
    auto r = text.text ? json::parse(*text.text) : Result<json::Value>(err(text.error_text()));
    bool done = true;
    try {
      if (r && r->is_object()) done = finish_copy(*r);
    } catch (const std::exception&) {
      // A record of another shape: it names nothing for certain.
    }
    if (done) ::unlinkat(records->get(), file.c_str(), 0);
  }
}

}  // namespace kw
