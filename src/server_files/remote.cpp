#include "server_files/remote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/text.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimitKb = kRemoteFileLimit / 1024;

// A name the program keeps for itself: its configuration, pid, metrics and memory files
// ("kettleway-*"), its history and backup working folders (".kettleway*"), the JVM arguments it
// writes.
bool is_program_name(const std::string& name) {
  const std::string n = ascii_lower(name);
  return n.starts_with("kettleway-") || n.starts_with(".kettleway") || n == "user_jvm_args.txt";
}

// A name that decides what runs when the server starts: jars, the libraries folder, the argument
// files of the Forge and NeoForge launchers.
bool is_launch_name(const std::string& name) {
  const std::string n = ascii_lower(name);
  return n == "libraries" || n.ends_with(".jar") || n.ends_with("args.txt");
}

bool any_component(const fs::path& relative, bool (*test)(const std::string&)) {
  return std::any_of(relative.begin(), relative.end(), [test](const fs::path& p) { return test(p.string()); });
}

// The files the relay may replace: text configuration files by their extension.
bool is_text_config_name(const std::string& name) {
  static const char* const kExtensions[] = {".properties", ".yml",  ".yaml", ".json", ".json5", ".toml",
                                            ".cfg",        ".conf", ".ini",  ".txt",  ".mcmeta"};
  const std::string n = ascii_lower(name);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return n.ends_with(e); });
}

// Why the relay must leave `file` alone, judged by the name given and by where links lead;
// `verb` is "read" or "changed".
std::optional<std::string> off_limits(const std::string& folder, const fs::path& file, std::string_view verb) {
  std::vector<fs::path> names{file.lexically_relative(folder)};
  auto real_folder = follow_links(folder);
  auto real_file = follow_links(file);
  if (real_folder && real_file) names.push_back(real_file->lexically_relative(*real_folder));
  for (const auto& rel : names) {
    if (any_component(rel, is_program_name))
      return "That file belongs to Kettleway and can't be " + std::string(verb) + " remotely.";
    if (any_component(rel, is_launch_name))
      return "That file decides what the server runs and can't be " + std::string(verb) + " remotely.";
  }
  return std::nullopt;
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
  auto dir = resolve_safe_path(folder, relative);
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  std::vector<RemoteFileEntry> out;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out.push_back({decode_utf8_lenient(it->path().filename().string()), S_ISDIR(st.st_mode), uint64_t(st.st_size)});
  }
  std::sort(out.begin(), out.end(), [](const RemoteFileEntry& a, const RemoteFileEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return out;
}

Result<std::string> remote_read_file(const std::string& folder, const std::string& relative,
                                     const fs::path& program_folder) {
  auto file = resolve_safe_path(folder, relative);
  if (!file) return std::move(file).take_error();
  if (auto why = off_limits(folder, *file, "read")) return err(std::move(*why));
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err("That's a directory, not a file.");
  // A pipe or device would never end: only files are read.
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  // What is judged below is the file that is read: opened first, then looked at.
  bool not_regular = false;
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } in{open_regular_file(*file, not_regular)};
  if (in.fd < 0) return err(os_error_text(not_regular ? EINVAL : errno));
  if (::fstat(in.fd, &st) != 0) return err(os_error_text(errno));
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
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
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
  auto file = resolve_safe_path(folder, relative);
  if (!file) return std::move(file).take_error();
  if (auto why = off_limits(folder, *file, "changed")) return err(std::move(*why));
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return err("That file doesn't exist.");
  if (S_ISDIR(st.st_mode)) return err("That's a directory, not a file.");
  if (!S_ISREG(st.st_mode)) return err(os_error_text(EINVAL));
  // Judged by the name the link leads to, so a link named "notes.txt" cannot reach a script.
  auto real_file = follow_links(*file);
  if (!real_file || !is_text_config_name(real_file->filename().string()) ||
      !is_text_config_name(fs::path(*file).filename().string()))
    return err("Only text configuration files can be changed remotely.");
  return write_file_atomically(*file, content);
}

}  // namespace kw
