#include "server_files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <queue>

#include "config_history/config_history.h"
#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/copy.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/pending_work.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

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

// A sub-folder and a file of it as the page names them, and the path below the server folder they
// make together.
struct Named {
  std::string_view subdir, filename;  // as given, for messages
  std::string dir, path;
};

// The names under the path rule's text part; the rest of the rule (no link on the way) is kept by
// the server folder's handle.
Result<Named> name_in(std::string_view subdir, std::string_view filename) {
  auto dir = root_relative(subdir);
  if (!dir) return unsafe_path_error(subdir);
  auto file = root_relative(filename);
  if (!file) return unsafe_path_error(filename);
  std::string path = dir->empty() ? *file : file->empty() ? *dir : *dir + "/" + *file;
  return Named{subdir, filename, std::move(*dir), std::move(path)};
}

// A failure below the server folder in words. A link in the way is named as the page named it:
// the sub-folder when the link is on its way, else the file's name.
Error failure(const ServerRoot& root, const Named& n, int code) {
  if (code != ELOOP && code != EXDEV) return err(os_error_text(code));
  if (!root.open_folder_at(n.dir) && (errno == ELOOP || errno == EXDEV)) return unsafe_path_error(n.subdir);
  return unsafe_path_error(n.filename);
}

std::string display_name(const std::string& name) { return decode_utf8_lenient(name); }

}  // namespace

std::string exists_message(std::string_view name) { return "\"" + std::string(name) + "\" already exists."; }

bool is_history_extension(std::string_view filename) {
  static const char* const kExtensions[] = {"properties", "yml", "yaml", "toml", "json", "conf", "cfg", "txt"};
  const std::string ext = lower_extension(filename);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

FileListing list_server_files(const std::string& folder, const std::string& subdir) {
  FileListing listing;
  auto dir = root_relative(subdir);
  if (!dir) return listing;
  auto root = ServerRoot::open(folder);
  if (!root) return listing;
  UniqueFd at = root->open_folder_at(*dir);
  if (!at) return listing;
  // The folder is read as a stream, and only the first kMaxListedFiles names by their shown form are
  // held (the greatest on top, to give way to a smaller one); the rest are only counted.
  struct Kept {
    std::string shown, name;
    bool operator<(const Kept& o) const { return shown < o.shown; }
  };
  std::priority_queue<Kept> first;
  uint64_t files = 0;
  UniqueFd list_fd(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* stream = list_fd ? ::fdopendir(list_fd.get()) : nullptr;
  if (!stream) return listing;
  (void)list_fd.release();  // the stream owns it now
  while (const dirent* e = ::readdir(stream)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A link is listed with what it leads to, when that is a file: only looked at, for its size.
    // Removing or renaming it acts on the link itself, and nothing reads or writes through it.
    if (e->d_type != DT_REG) {
      if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      struct stat st {};
      if (::fstatat(at.get(), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    ++files;
    std::string shown = display_name(e->d_name);
    if (first.size() == kMaxListedFiles) {
      if (!(shown < first.top().shown)) continue;
      first.pop();
    }
    first.push({std::move(shown), e->d_name});
  }
  ::closedir(stream);
  listing.files.reserve(first.size());
  for (; !first.empty(); first.pop()) {
    struct stat st {};
    // Gone (or no longer a file) since the folder was read: counted no more.
    if (::fstatat(at.get(), first.top().name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
      --files;
      continue;
    }
    listing.files.push_back({first.top().shown, uint64_t(st.st_size)});
  }
  std::reverse(listing.files.begin(), listing.files.end());
  listing.more = files - listing.files.size();
  return listing;
}

Status add_server_files(const std::string& folder, const std::string& subdir,
                        const std::vector<std::string>& source_paths) {
  auto dir = root_relative(subdir);
  if (!dir) return unsafe_path_error(subdir);
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  UniqueFd at = root->make_folders(*dir);
  if (!at) return root_error(errno, subdir);
  for (const auto& source : source_paths) {
    // The sources are files the user picked, anywhere: read by their paths.
    const fs::path src(source);
    if (!src.has_filename()) continue;
    std::error_code e2;
    if (!fs::is_regular_file(src, e2)) continue;
    const std::string name = src.filename().string();
    // A link of that name is refused as the path rule refuses it (the copy would replace it, never
    // write through it, but it is not the file the user means to replace).
    struct stat st {};
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return err("Failed to copy " + source + ": " + unsafe_path_error(name).message);
    // Copied into the folder opened above, whatever its path names by now.
    if (Status s = copy_file_whole(src, path_of_open_file(at.get()) / name, CopyMode::Replace); !s)
      return err("Failed to copy " + source + ": " + s.error());
  }
  return ok();
}

Status remove_server_file(const std::string& folder, const std::string& subdir, const std::string& filename) {
  auto n = name_in(subdir, filename);
  if (!n) return std::move(n).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  if (int e = root->remove_file(n->path)) return failure(*root, *n, e);
  return ok();
}

Status rename_server_file(const std::string& folder, const std::string& subdir, const std::string& filename,
                          const std::string& new_name) {
  const std::string name(trim_unicode(new_name));
  if (name.empty() || name.find_first_of("/\\") != std::string::npos)
    return err("Enter a simple filename, with no slashes.");
  if (name == "." || name == "..") return err(exists_message(name));
  auto n = name_in(subdir, filename);
  if (!n) return std::move(n).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  const std::string to = n->dir.empty() ? name : n->dir + "/" + name;
  struct stat st {};
  if (root->stat_at(to, st) == 0) return err(exists_message(name));
  if (int e = root->rename(n->path, to, false)) {
    if (e == EEXIST) return err(exists_message(name));
    return failure(*root, *n, e);
  }
  return ok();
}

Result<std::string> read_server_file_text(const std::string& folder, const std::string& subdir,
                                          const std::string& filename) {
  auto n = name_in(subdir, filename);
  if (!n) return std::move(n).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  ReadOutcome r = root->read(n->path);
  if (!r.text) {
    if (r.error == ELOOP || r.error == EXDEV) return failure(*root, *n, r.error);
    return err(r.error_text());
  }
  if (!is_valid_utf8(*r.text)) return err("This file isn't plain text.");
  return std::move(*r.text);
}

Status write_server_file_text(const std::string& folder, const std::string& subdir, const std::string& filename,
                              const std::string& contents) {
  auto n = name_in(subdir, filename);
  if (!n) return std::move(n).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  // The folder is reached first: a write refused records no revision.
  ParentAndName at;
  if (int e = root->open_parent(n->path, at)) return failure(*root, *n, e);
  // A file saved under a new name passes the rule of every new name; one already there, whatever
  // made its name, is saved over.
  struct stat st {};
  if (::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      if (auto problem = new_name_problem(at.name)) return err(std::move(*problem));
  } else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && uint64_t(st.st_size) == contents.size()) {
    // The text the file has already: nothing written, no revision, no lock.
    const ReadOutcome now = root->read(n->path);
    if (now.text && *now.text == contents) return ok();
  }
  const std::string shown = subdir.empty() ? filename : subdir + "/" + filename;
  // The file's text of before is kept as a revision, recorded before the save is made.
  auto write = [&] { return write_file_atomically_at(at.parent.get(), at.name, contents); };
  Status written = is_history_extension(filename) ? change_with_revision(*root, shown, write) : write();
  if (!written)
    return err(naming_what_failed("Couldn't save " + server_display_name(folder) + "'s " + shown, written.error()));
  return written;
}

Status extract_server_zip(App& app, const std::string& folder, const std::string& subdir, const std::string& filename) {
  auto n = name_in(subdir, filename);
  if (!n) return std::move(n).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  ParentAndName at;
  if (n->path == n->dir) return err("Invalid zip filename");
  if (int e = root->open_parent(n->path, at)) return failure(*root, *n, e);
  const std::string& last = at.name;
  const size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  // Unpacked below the descriptor of the archive's folder, into a new folder there.
  struct stat st {};
  if (::fstatat(at.parent.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return err(exists_message(stem));

  // The archive is the file opened here, never a link's target.
  UniqueFd archive(::openat(at.parent.get(), last.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!archive) return failure(*root, *n, errno);
  // Read an entry at a time: an archive of a million entries unpacks in little memory.
  auto reader = ZipScan::open(path_of_open_file(archive.get()));
  if (!reader) return std::move(reader).take_error();
  // Unpacked under a hidden name beside the new folder's, which it takes only once whole: a kill
  // midway leaves nothing under the name (what stays hidden goes at the next start).
  auto staged = PendingFolder::make_at(pending_work_folder(app.data_dir()), at.parent.get(), "unpacking");
  if (!staged) return std::move(staged).take_error();
  auto unpacked = reader->extract([](const ZipScan::Entry&) { return true; }, at.parent.get(), staged->name());
  if (!unpacked) return std::move(unpacked).take_error();
  // An archive whose every entry was left out made nothing: that is no success.
  if (unpacked->written == 0 && unpacked->skipped > 0)
    return err("Nothing was unpacked from " + display_name(last) + ": " +
               (unpacked->skipped == 1 ? std::string("its only entry")
                                       : "each of its " + std::to_string(unpacked->skipped) + " entries") +
               " is a link or has a name leading outside its folder.");
  if (unpacked->written == 0) return ok();  // an empty archive makes no folder
  if (int e = staged->finish(stem)) return e == EEXIST ? err(exists_message(stem)) : err(os_error_text(e));
  // The answer has no room for a partial unpack: the log keeps what was left out.
  if (unpacked->skipped > 0)
    log_line("kettleway: unpacking " + display_name(n->path) + " left out " + std::to_string(unpacked->skipped) +
             " entries that are links or have names leading outside the folder");
  return ok();
}

std::vector<PluginConfigFile> list_plugin_configs(const std::string& folder) {
  static const char* const kExtensions[] = {"yml", "xml", "cfg", "yaml", "json", "toml", "conf", "hocon", "properties"};
  std::vector<PluginConfigFile> out;
  auto root = ServerRoot::open(folder);
  if (!root) return out;
  UniqueFd plugins = root->open_folder_at("plugins");
  if (!plugins) return out;
  (void)walk_beneath(plugins.get(), WalkErrors::Skip, [&](const BeneathEntry& e) {
    const std::string_view name = e.name;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return ok();
    const std::string_view ext = name.substr(dot + 1);
    if (std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* x) { return ext == x; }))
      out.push_back({decode_utf8_lenient(e.relative), uint64_t(e.st.st_size)});
    return ok();
  });
  std::sort(out.begin(), out.end(),
            [](const PluginConfigFile& a, const PluginConfigFile& b) { return a.relative_path < b.relative_path; });
  return out;
}

std::vector<std::string> list_server_folders(const std::string& folder) {
  std::vector<std::string> out;
  auto root = ServerRoot::open(folder);
  if (!root) return out;
  for (const std::string& name : folder_names(root->fd())) {
    // A link is listed with what it leads to, when that is a folder: only looked at. Nothing below
    // a link is reached (each command refuses it with the path rule's message).
    struct stat st {};
    if (::fstatat(root->fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) out.push_back(display_name(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status create_server_folder(const std::string& folder, const std::string& name) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty() || trimmed.find_first_of("./\\") != std::string::npos)
    return err("Enter a simple folder name, with no slashes or dots.");
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  if (int e = root->make_folder(trimmed)) return err(e == EEXIST ? exists_message(trimmed) : os_error_text(e));
  return ok();
}

Status write_server_icon(const std::string& folder, const std::vector<uint8_t>& bytes) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  return root->write("server-icon.png", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status write_text_file(const std::string& path, const std::string& contents) {
  return write_file_atomically(fs::path(path), contents);
}

}  // namespace kw
