#include "server_files/remote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimitKb = kRemoteFileLimit / 1024;

// The files the relay may replace: text configuration files by their extension.
bool is_text_config_name(const std::string& name) {
  static const char* const kExtensions[] = {".properties", ".yml",  ".yaml", ".json", ".json5", ".toml",
                                            ".cfg",        ".conf", ".ini",  ".txt",  ".mcmeta"};
  const std::string n = ascii_lower(name);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return n.ends_with(e); });
}

// Whether the file is one of the program's own files in its data folder, by device and inode.
bool is_program_file_identity(const struct stat& st, const fs::path& program_folder) {
  if (program_folder.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(program_folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat own {};
    if (::lstat(it->path().c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_dev == st.st_dev &&
        own.st_ino == st.st_ino)
      return true;
  }
  return false;
}

}  // namespace

Result<std::vector<RemoteFileEntry>> remote_list_directory(const std::string& folder, const std::string& relative) {
  auto path = root_relative(relative);
  if (!path) return unsafe_path_error(relative);
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  std::vector<ServerRoot::Entry> entries;
  if (int e = root->list(*path, entries)) return root_error(e, relative);
  std::vector<RemoteFileEntry> out;
  for (const ServerRoot::Entry& e : entries)
    out.push_back({decode_utf8_lenient(e.name), S_ISDIR(e.st.st_mode), uint64_t(e.st.st_size)});
  std::sort(out.begin(), out.end(), [](const RemoteFileEntry& a, const RemoteFileEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return out;
}

Result<std::string> remote_read_file(const std::string& folder, const std::string& relative,
                                     const fs::path& program_folder) {
  auto path = root_relative(relative);
  if (!path) return unsafe_path_error(relative);
  if (auto why = kept_file_problem(*path, "read remotely")) return err(std::move(*why));
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  // Opened without following a link at any step and without blocking on a pipe; everything below
  // is decided on what was opened.
  UniqueFd in = root->open_at(*path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!in) return root_error(errno, relative);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err("That's a directory, not a file.");
  // A pipe or device would never end: only files are read.
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  // A hard link carries no name of its own to judge: the program's files by what they are, and
  // any file with a second name (which could be anything anywhere on the disk).
  if (is_program_file_identity(st, program_folder))
    return err("That file belongs to Kettleway and can't be read remotely.");
  if (st.st_nlink > 1) return err("That file has more than one link and can't be read remotely.");
  if (uint64_t(st.st_size) > kRemoteFileLimit)
    return err("File is too large to open remotely (" + std::to_string(uint64_t(st.st_size) / 1024) + " KB, limit " +
               std::to_string(kLimitKb) + " KB).");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) break;
    text.append(buf, size_t(n));
    if (text.size() > kRemoteFileLimit)
      return err("File is too large to open remotely (" + std::to_string(text.size() / 1024) + " KB, limit " +
                 std::to_string(kLimitKb) + " KB).");
  }
  if (!is_valid_utf8(text)) return err("This file isn't plain text.");
  return text;
}

Status remote_write_file(const std::string& folder, const std::string& relative, const std::string& content) {
  if (content.size() > kRemoteFileLimit)
    return err("Content is too large to write remotely (limit " + std::to_string(kLimitKb) + " KB).");
  auto path = root_relative(relative);
  if (!path) return unsafe_path_error(relative);
  if (auto why = kept_file_problem(*path, "changed remotely")) return err(std::move(*why));
  if (path->empty()) return err("That's a directory, not a file.");
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  // The folder that holds the file, reached without following a link, and the file looked at there
  // as itself (O_PATH opens a link as the link).
  ParentAndName at;
  if (int e = root->open_parent(*path, at)) {
    if (e == ELOOP || e == EXDEV) return unsafe_path_error(relative);
    return err("That file doesn't exist.");
  }
  UniqueFd& parent = at.parent;
  const std::string& name = at.name;
  UniqueFd existing(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!existing) return err("That file doesn't exist.");
  struct stat st {};
  if (::fstat(existing.get(), &st) != 0) return err(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return unsafe_path_error(relative);
  if (S_ISDIR(st.st_mode)) return err("That's a directory, not a file.");
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  if (!is_text_config_name(name)) return err("Only text configuration files can be changed remotely.");
  // A new file beside it, renamed over the name: whatever the name holds by then (a link planted
  // since, another name of some file elsewhere) is replaced, never written through.
  return write_file_atomically_at(parent.get(), name, content);
}

}  // namespace kw
