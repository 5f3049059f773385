#include "server_files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "config_history/config_history.h"
#include "lib/beneath.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "lib/walk.h"
#include "lib/zip_reader.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// The sub-folder of the server folder, under the path rule.
Result<fs::path> sub_folder(const std::string& folder, const std::string& subdir) {
  return resolve_safe_path(folder, subdir);
}

// A file of a sub-folder, under the path rule for both names.
Result<fs::path> file_in(const std::string& folder, const std::string& subdir, const std::string& filename) {
  auto dir = sub_folder(folder, subdir);
  if (!dir) return dir;
  return resolve_safe_path(*dir, filename);
}

std::string lower_extension(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string display_name(const fs::path& p) { return decode_utf8_lenient(p.filename().string()); }

}  // namespace

std::string exists_message(std::string_view name) { return "\"" + std::string(name) + "\" already exists."; }

bool is_history_extension(std::string_view filename) {
  static const char* const kExtensions[] = {"properties", "yml", "yaml", "toml", "json", "conf", "cfg", "txt"};
  const std::string ext = lower_extension(filename);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

std::vector<FileEntry> list_server_files(const std::string& folder, const std::string& subdir) {
  std::vector<FileEntry> out;
  auto dir = sub_folder(folder, subdir);
  if (!dir) return out;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const uint64_t size = it->file_size(e2);
    if (e2) continue;
    out.push_back({display_name(it->path()), size});
  }
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return out;
}

Status add_server_files(const std::string& folder, const std::string& subdir,
                        const std::vector<std::string>& source_paths) {
  auto dir = sub_folder(folder, subdir);
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  for (const auto& source : source_paths) {
    const fs::path src(source);
    if (!src.has_filename()) continue;
    std::error_code e2;
    if (!fs::is_regular_file(src, e2)) continue;
    // The target's own name under the path rule too (a link of that name leading out is refused).
    auto target = resolve_safe_path(*dir, src.filename().string());
    if (!target) return err("Failed to copy " + source + ": " + target.error());
    if (Status s = copy_file_whole(src, *target, CopyMode::Replace); !s)
      return err("Failed to copy " + source + ": " + s.error());
  }
  return ok();
}

Status remove_server_file(const std::string& folder, const std::string& subdir, const std::string& filename) {
  auto file = file_in(folder, subdir, filename);
  if (!file) return std::move(file).take_error();
  if (::unlink(file->c_str()) != 0) return err(os_error_text(errno));
  return ok();
}

Status rename_server_file(const std::string& folder, const std::string& subdir, const std::string& filename,
                          const std::string& new_name) {
  const std::string name(trim_unicode(new_name));
  if (name.empty() || name.find_first_of("/\\") != std::string::npos)
    return err("Enter a simple filename, with no slashes.");
  auto dir = sub_folder(folder, subdir);
  if (!dir) return std::move(dir).take_error();
  if (exists_no_follow(*dir / name)) return err(exists_message(name));
  auto file = resolve_safe_path(*dir, filename);
  if (!file) return std::move(file).take_error();
  if (::renameat2(AT_FDCWD, file->c_str(), AT_FDCWD, (*dir / name).c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return err(exists_message(name));
    return err(os_error_text(errno));
  }
  return ok();
}

Result<std::string> read_server_file_text(const std::string& folder, const std::string& subdir,
                                          const std::string& filename) {
  auto file = file_in(folder, subdir, filename);
  if (!file) return std::move(file).take_error();
  ReadOutcome r = read_whole_file(*file);
  if (!r.text) return err(r.error_text());
  if (!is_valid_utf8(*r.text)) return err("This file isn't plain text.");
  return std::move(*r.text);
}

Status write_server_file_text(const std::string& folder, const std::string& subdir, const std::string& filename,
                              const std::string& contents) {
  auto file = file_in(folder, subdir, filename);
  if (!file) return std::move(file).take_error();
  if (is_history_extension(filename))
    (void)record_config_revision(folder, subdir.empty() ? filename : subdir + "/" + filename);
  return write_file_atomically(*file, contents);
}

Status extract_server_zip(const std::string& folder, const std::string& subdir, const std::string& filename) {
  auto archive_path = file_in(folder, subdir, filename);
  if (!archive_path) return std::move(archive_path).take_error();
  const std::string last = archive_path->filename().string();
  if (last.empty() || last == "." || last == "..") return err("Invalid zip filename");
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  // Unpacked below a descriptor of the archive's folder, which must lie in the server folder as it
  // is now: a folder swapped for a link after the path was checked is never written through.
  auto parent = open_folder(archive_path->parent_path());
  if (!parent) return std::move(parent).take_error();
  std::error_code ec;
  const fs::path opened = fs::read_symlink(path_of_open_file(parent->get()), ec);
  const fs::path server = fs::canonical(folder, ec);
  if (ec || !path_is_within(opened, server)) return unsafe_path_error(subdir);
  struct stat st {};
  if (::fstatat(parent->get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return err(exists_message(stem));

  auto reader = ZipReader::open(*archive_path);
  if (!reader) return std::move(reader).take_error();
  auto entries = reader->entries();
  if (!entries) return std::move(entries).take_error();
  return reader->extract(*entries, parent->get(), stem);
}

std::vector<PluginConfigFile> list_plugin_configs(const std::string& folder) {
  static const char* const kExtensions[] = {"yml", "xml", "cfg", "yaml", "json", "toml", "conf", "hocon", "properties"};
  std::vector<PluginConfigFile> out;
  const fs::path plugins = fs::path(folder) / "plugins";
  std::error_code ec;
  if (!fs::is_directory(plugins, ec)) return out;
  (void)walk_files(plugins, WalkErrors::Skip, [&](const fs::path& path, const std::string& rel, const struct stat& st) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return ok();
    const std::string ext = name.substr(dot + 1);
    if (std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; }))
      out.push_back({decode_utf8_lenient(rel), uint64_t(st.st_size)});
    return ok();
  });
  std::sort(out.begin(), out.end(),
            [](const PluginConfigFile& a, const PluginConfigFile& b) { return a.relative_path < b.relative_path; });
  return out;
}

std::vector<std::string> list_server_folders(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(display_name(it->path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status create_server_folder(const std::string& folder, const std::string& name) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty() || trimmed.find_first_of("./\\") != std::string::npos)
    return err("Enter a simple folder name, with no slashes or dots.");
  const fs::path target = fs::path(folder) / trimmed;
  if (exists_no_follow(target)) return err(exists_message(trimmed));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return err(os_error_text(ec.value()));
  return ok();
}

Status write_server_icon(const std::string& folder, const std::vector<uint8_t>& bytes) {
  return write_file_atomically(fs::path(folder) / "server-icon.png",
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status write_text_file(const std::string& path, const std::string& contents) {
  return write_file_atomically(fs::path(path), contents);
}

}  // namespace kw
