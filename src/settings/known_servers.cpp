#include "settings/known_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/folder_lock.h"
#include "lib/log.h"
#include "lib/mounts.h"
#include "lib/pending_work.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "settings/credentials.h"
#include "settings/running_check.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/settings_store.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKnownServers = "known_servers";
constexpr const char* kServerFolder = "server_folder";
// What a rename under way is doing: {"from", "to", "dev", "ino" (the folder's identity), "listed_to"
// (whether the rename added "to" to the known list)}; gone once the rename has ended either way.
constexpr const char* kRenaming = "renaming_server";

bool is_existing_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(fs::path(path), ec);
}

// Whether a stored entry may name a server folder at all: entries stored before folders were
// checked (a relative path, "." or "..") are left out of every list.
bool is_usable_entry(const std::string& path) { return !folder_path_problem(path) && is_existing_directory(path); }

json::Value to_value(const std::vector<std::string>& list) {
  json::Value a = json::Value::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

std::vector<std::string> read_list(const json::Value& settings) {
  auto it = settings.find(kKnownServers);
  return known_servers_from_value(it == settings.end() ? std::nullopt : std::optional<json::Value>(*it));
}

// The parent of `folder` as its components go: none for an empty path or a root.
std::optional<fs::path> parent_of(const std::string& folder) {
  std::string s = folder;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return std::nullopt;
  return fs::path(s).parent_path();
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Whether the folder holds anything of a game server: a jar, a server.properties, the program's own
// configuration, or a Rust server's program.
bool holds_server_files(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : {"server.properties", "kettleway-server-config.json", "RustDedicated", "RustDedicated.exe"})
    if (fs::exists(fs::symlink_status(folder / name, ec))) return true;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".jar") return true;
  }
  return false;
}

// The known list and the selection after `from` was renamed to `to`: `from` becomes `to` (listed
// once), and a selection of `from` moves along.
void follow_rename(json::Value& s, const std::string& from, const std::string& to) {
  std::vector<std::string> renamed;
  for (auto& entry : read_list(s)) {
    const std::string& now = entry == from ? to : entry;
    if (now != to || std::find(renamed.begin(), renamed.end(), to) == renamed.end()) renamed.push_back(now);
  }
  s[kKnownServers] = to_value(renamed);
  auto it = s.find(kServerFolder);
  if (it != s.end() && it->is_string() && it->get<std::string>() == from) *it = to;
}

std::atomic<RenameHook> rename_hook{nullptr};

void rename_step(int step) {
  if (RenameHook hook = rename_hook.load(std::memory_order_relaxed)) hook(step);
}

}  // namespace

void set_rename_hook_for_tests(RenameHook hook) { rename_hook.store(hook, std::memory_order_relaxed); }

std::vector<std::string> known_servers_from_value(const std::optional<json::Value>& value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& e : *value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

Result<std::vector<std::string>> get_known_servers(App& app) {
  std::vector<std::string> out;
  for (auto& f : known_servers_from_value(settings_store(app).get(kKnownServers)))
    if (is_usable_entry(f)) out.push_back(std::move(f));
  return out;
}

Status remove_known_server(App& app, const std::string& folder) {
  // A server forgotten while it runs would be supervised by no one: no list would show it, and no
  // view could stop it. A folder the list does not hold has nothing to forget and is not asked.
  const std::vector<std::string> known = known_servers_from_value(settings_store(app).get(kKnownServers));
  if (std::find(known.begin(), known.end(), folder) != known.end()) {
    auto running = server_is_running(app, folder);
    if (!running.ok()) return std::move(running).take_error();
    if (*running) return err("Stop the server before forgetting it.");
  }
  return settings_store(app).update([&](json::Value& s) {
    std::vector<std::string> list = read_list(s);
    std::erase(list, folder);
    s[kKnownServers] = to_value(list);
  });
}

Result<std::optional<std::string>> get_saved_server_folder(App& app) {
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  auto v = store.get(kServerFolder);
  if (!v || !v->is_string()) return std::optional<std::string>();
  std::string folder = v->get<std::string>();
  if (is_usable_entry(folder)) return std::optional<std::string>(std::move(folder));
  // A selection that names nothing existing is reset; an empty one already is.
  if (!folder.empty()) {
    store.set(kServerFolder, "");
    (void)store.save();
  }
  return std::optional<std::string>();
}

Status set_saved_server_folder(App& app, const std::string& folder) {
  if (!folder.empty()) {
    if (auto problem = folder_path_problem(folder)) return err(std::move(*problem));
    std::error_code ec;
    const auto st = fs::status(fs::path(folder), ec);
    if (!fs::exists(st)) return err("The folder doesn't exist: " + folder);
    if (!fs::is_directory(st)) return err("That's not a folder: " + folder);
  }
  // A folder joins the known servers only when it holds a server, by the test delete uses: the
  // settings written into a known folder never land in the home folder or "/". A folder already
  // known may be selected again whatever it holds now.
  if (!folder.empty() && !holds_server_files(fs::path(folder))) {
    const std::vector<std::string> known = known_servers_from_value(settings_store(app).get(kKnownServers));
    if (std::find(known.begin(), known.end(), folder) == known.end())
      return err("Refusing to add " + folder + ": it holds no server files.");
  }
  // One folder is one server, whatever its names: a folder known under another name (a link to it,
  // a bind mount, its path with a trailing "/") is not added again, by its device and inode. Looked
  // at within the save, under the settings' lock, so that two names added at once are not both.
  std::string known_as;
  Status saved = settings_store(app).update([&](json::Value& s) {
    std::vector<std::string> list = read_list(s);
    if (!folder.empty() && std::find(list.begin(), list.end(), folder) == list.end()) {
      if (const std::optional<FolderIdentity> id = folder_identity(folder))
        for (const std::string& other : list)
          if (folder_identity(other) == id) {
            known_as = other;
            return;
          }
      list.push_back(folder);
      s[kKnownServers] = to_value(list);
    }
    s[kServerFolder] = folder;
  });
  if (saved && !known_as.empty())
    return err("Refusing to add " + folder + ": it is the folder of the known server " + known_as + ".");
  return saved;
}

Result<std::string> rename_server_folder(App& app, const std::string& folder, const std::string& new_name) {
  if (auto problem = folder_path_problem(folder)) return err(std::move(*problem));
  const std::vector<std::string> known = known_servers_from_value(settings_store(app).get(kKnownServers));
  if (std::find(known.begin(), known.end(), folder) == known.end())
    return err("Refusing to rename " + folder + ": it is not a known server folder.");
  {
    std::error_code ec;
    if (!fs::is_directory(fs::status(fs::path(folder), ec)))
      return err("Refusing to rename " + folder + ": it is not a folder.");
  }
  // The running check is asked of every spelling the server may have been started under: the
  // folder as given and its real path.
  for (const std::string& spelling : {folder, server_folder_key(folder)}) {
    auto running = server_is_running(app, spelling);
    if (!running.ok()) return std::move(running).take_error();
    if (*running) return err("Stop the server before renaming its folder.");
  }
  for (const std::string& other : known) {
    if (other == folder || server_folder_key(other) != server_folder_key(folder)) continue;
    auto running = server_is_running(app, other);
    if (!running.ok()) return std::move(running).take_error();
    if (*running) return err("Stop the server before renaming its folder.");
  }

  const std::string name(trim_unicode(new_name));
  if (auto problem = new_name_problem(name)) return err(std::move(*problem));
  if (name.empty()) return err("New name can't be empty.");
  if (name.find_first_of("/\\:*?\"<>|") != std::string::npos)
    return err("Name can't contain any of: / \\ : * ? \" < > |");

  std::optional<fs::path> parent = parent_of(folder);
  if (!parent) return err("This folder has no parent directory to rename within.");
  const fs::path target = parent->empty() ? fs::path(name) : *parent / name;
  const std::string exists_message = "A folder named \"" + name + "\" already exists there.";
  if (exists_at(target)) return err(exists_message);

  // The new path joins the known list beside the old one before the folder moves, and the old one
  // leaves it only once the folder has moved: stopped at any moment, the program still lists the
  // server under one name or the other (a name that names no folder is never shown). What the
  // rename is doing is recorded in the same save, with the folder's identity, so that a start after
  // a stop midway finishes it (finish_interrupted_rename): the old entry must not stay behind, for a
  // folder made later at the old name is another one.
  const std::string new_path = target.string();
  struct stat moved {};
  if (::lstat(folder.c_str(), &moved) != 0) return err("Failed to rename folder: " + os_error_text(errno));
  bool announced = false;
  Status listed = settings_store(app).update([&](json::Value& s) {
    std::vector<std::string> list = read_list(s);
    if (std::find(list.begin(), list.end(), new_path) == list.end()) {
      auto at = std::find(list.begin(), list.end(), folder);
      list.insert(at == list.end() ? at : at + 1, new_path);
      s[kKnownServers] = to_value(list);
      announced = true;
    }
    json::Value record = json::Value::object();
    record["from"] = folder;
    record["to"] = new_path;
    record["dev"] = uint64_t(moved.st_dev);
    record["ino"] = uint64_t(moved.st_ino);
    record["listed_to"] = announced;
    s[kRenaming] = std::move(record);
  });
  if (!listed) return std::move(listed).take_error();
  // A rename that does not happen takes back the name it listed and its record (a failure to is
  // only logged: a name that names no folder of a server is never shown).
  auto refused = [&](std::string message) -> Result<std::string> {
    Status s = settings_store(app).update([&](json::Value& v) {
      if (announced) {
        std::vector<std::string> list = read_list(v);
        std::erase(list, new_path);
        v[kKnownServers] = to_value(list);
      }
      v.erase(kRenaming);
    });
    if (!s) log_line("kettleway: " + new_path + " stays in the known servers after a failed rename: " + s.error());
    return err(std::move(message));
  };
  rename_step(0);

  {
    auto lock = lock_server_folder(folder);
    if (!lock) return refused(lock.error());
    if (rename_no_replace(AT_FDCWD, folder.c_str(), AT_FDCWD, target.c_str()) != 0) {
      const int e = errno;
      if (e == EEXIST || e == ENOTEMPTY) return refused(exists_message);
      return refused("Failed to rename folder: " + os_error_text(e));
    }
  }

  rename_step(1);
  Status saved = settings_store(app).update([&](json::Value& s) {
    follow_rename(s, folder, new_path);
    s.erase(kRenaming);
  });
  if (!saved) return std::move(saved).take_error();
  return new_path;
}

Status finish_interrupted_rename(App& app) {
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  const std::optional<json::Value> record = store.get(kRenaming);
  if (!record) return ok();
  const auto text = [&](const char* key) {
    auto it = record->find(key);
    return it != record->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto number = [&](const char* key) {
    auto it = record->find(key);
    return it != record->end() && it->is_number_unsigned() ? it->get<uint64_t>() : uint64_t(0);
  };
  const std::string from = text("from"), to = text("to");
  const auto is_the_folder = [&](const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_dev) == number("dev") &&
           uint64_t(st.st_ino) == number("ino");
  };
  auto listed_to = record->find("listed_to");
  const bool added = listed_to != record->end() && listed_to->is_boolean() && listed_to->get<bool>();
  std::string done;
  const auto unlist_to = [&](json::Value& s) {
    std::vector<std::string> list = read_list(s);
    std::erase(list, to);
    s[kKnownServers] = to_value(list);
  };
  Status saved = store.update([&](json::Value& s) {
    s.erase(kRenaming);
    if (is_the_folder(to)) {
      // The folder moved: the old name names nothing of this server any more, whatever is there now.
      follow_rename(s, from, to);
      done = "finished the rename of " + from + " to " + to + ", stopped midway";
    } else if (is_the_folder(from)) {
      // The folder did not move: the new name goes, unless it was listed before the rename.
      if (added) unlist_to(s);
      done = "took back the rename of " + from + " to " + to + ", stopped before the folder moved";
    } else {
      // Neither name holds the folder: it was moved on since. What is at the old name now is another
      // folder, never taken for this server. The server stays listed under its new name, shown
      // again once its folder is back there, unless another folder the rename did not find there
      // took that name too.
      follow_rename(s, from, to);
      if (!added || !exists_at(to)) {
        done = "found the folder of the rename of " + from + " to " + to + " at neither name; it stays listed as " + to;
      } else {
        unlist_to(s);
        if (auto it = s.find(kServerFolder); it != s.end() && it->is_string() && it->get<std::string>() == to) *it = "";
        done = "found the folder of the rename of " + from + " to " + to +
               " at neither name, and other folders at both; it leaves the known servers";
      }
    }
  });
  if (!saved) return std::move(saved).take_error();
  if (!done.empty()) log_line("kettleway: " + done);
  return ok();
}

namespace {

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
  return {};
}

// The folder a recursive delete of `path` reaches, with every link on the way followed.
fs::path reached_by_delete(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  const fs::path name = absolute.lexically_normal().filename();
  if (!name.empty() && name != "." && name != ".." && fs::is_symlink(fs::symlink_status(absolute, ec)))
    return fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
  fs::path reached = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : reached;
}

// Whether `inner` is `outer` or lies inside it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing separator of "/a/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::atomic<ServerFolderRemovalHook> removal_hook{nullptr};

void removal_step(int step) {
  if (ServerFolderRemovalHook hook = removal_hook.load(std::memory_order_relaxed)) hook(step);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr std::string_view kNothingDeletedUnmount =
    "Nothing was deleted; unmount it first, or move what you want to keep out of the server folder.";

// Why the folder can't be deleted for what is mounted at it or inside it (a shared plugins folder,
// a world on another disk): the user's, never removed with the server. None when nothing is.
std::optional<std::string> mounted_inside_reason(const std::string& folder) {
  auto opened = open_folder(folder);
  if (!opened) return std::nullopt;  // the removal answers for it
  // The folder itself on a mount of its own: its ".." is on another (the system could not move it
  // aside, and nothing on that disk is the program's to remove).
  UniqueFd up(::openat(opened->get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (up) {
    const std::optional<uint64_t> here = mount_of(opened->get()), above = mount_of(up.get());
    if (here && above && *here != *above) {
      std::error_code ec;
      fs::path shown = fs::read_symlink(path_of_open_file(opened->get()), ec);
      if (ec || shown.empty()) shown = fs::path(folder);
      return "another disk or folder is mounted at it (" + shown.string() + "). " + std::string(kNothingDeletedUnmount);
    }
  }
  const std::vector<fs::path> mounts = mounts_inside(opened->get());
  if (mounts.empty()) return std::nullopt;
  std::string shown;
  for (size_t i = 0; i < mounts.size() && i < 3; ++i) shown += (i ? ", " : "") + mounts[i].string();
  if (mounts.size() > 3) shown += " and " + std::to_string(mounts.size() - 3) + " more";
  return "another disk or folder is mounted inside it (" + shown + "). " + std::string(kNothingDeletedUnmount);
}

// Removes the server folder with everything in it, provided the name still names `asked` (the lstat
// of what delete_server judged there, zeroed when nothing was there): a link goes as a link. The
// folder is opened by its name without following a link and checked to be `asked` before anything
// in it goes, so that a link or another folder put at the name meanwhile is left whole ("Stale file
// handle"). Then the folder goes aside under a hidden name in one rename, recorded in the journal of
// work in progress first (lib/pending_work.h): a kill while its contents go never leaves a
// half-deleted server under its name, and the next start finishes the removal. The contents go
// through the folder's descriptor, each tree one level at a time with a few descriptors whatever its
// depth; the folder itself goes last, only while the hidden name still names it. Errors: the
// system's text.
Status remove_server_folder(const fs::path& journal, const std::string& folder, const struct stat& asked) {
  std::string unslashed = folder;
  while (unslashed.size() > 1 && unslashed.back() == '/') unslashed.pop_back();
  const fs::path path(unslashed);
  const std::string name = path.filename().string();
  UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(errno));
  if (!same_file(st, asked)) return err(os_error_text(ESTALE));
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? ok() : err(os_error_text(errno));

  removal_step(0);
  UniqueFd root(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return err(os_error_text(errno == ELOOP || errno == ENOTDIR ? ESTALE : errno));
  struct stat opened {};
  if (::fstat(root.get(), &opened) != 0) return err(os_error_text(errno));
  if (!same_file(opened, asked)) return err(os_error_text(ESTALE));
  auto aside = PendingFolder::move_aside(journal, parent.get(), name, root.get(), "deleting");
  if (!aside) return std::move(aside).take_error();
  int error = 0;
  const std::vector<std::string> names = folder_names(root.get(), &error);
  std::string crossed;
  for (const std::string& entry : names) {
    if (error) break;
    if (int e = remove_tree_at(root.get(), entry); e && e != ENOENT) {
      error = e;
      if (e == EXDEV) crossed = (path / entry).string();
    }
  }
  if (error) {
    // What could not go stays out of sight, recorded: the next start tries again.
    const std::string left = aside->path().string();
    aside->keep_for_next_start();
    const std::string why = crossed.empty() ? os_error_text(error)
                                            : "Stopped deleting " + folder + ": " + crossed +
                                                  " is or holds a mount of another disk or folder, and was left whole.";
    return err(why + " (what is left of the folder was moved to " + left + ")");
  }
  removal_step(1);
  if (int e = aside->remove()) return err(os_error_text(e));
  return ok();
}

}  // namespace

void set_server_folder_removal_hook_for_tests(ServerFolderRemovalHook hook) {
  removal_hook.store(hook, std::memory_order_relaxed);
}

std::optional<std::string> never_delete_reason(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  const fs::path reached = reached_by_delete(folder);
  if (reached.empty()) return std::nullopt;
  if (reached == reached.root_path()) return "it is the root of the file system";
  if (const fs::path home = home_folder(); !home.empty()) {
    std::error_code ec;
    fs::path real_home = fs::weakly_canonical(home, ec);
    if (ec) real_home = home.lexically_normal();
    for (const fs::path& h : {real_home, home.lexically_normal()}) {
      if (reached == h || reached / "" == h) return "it is the home folder";
      if (within(h, reached)) return "it holds the home folder";
    }
  }
  return std::nullopt;
}

Status delete_server(App& app, const std::string& folder) {
  if (auto problem = folder_path_problem(folder)) return err(std::move(*problem));
  if (auto why = never_delete_reason(folder)) return err("Refusing to delete " + folder + ": " + *why + ".");
  std::vector<std::string> known = known_servers_from_value(settings_store(app).get(kKnownServers));
  if (std::find(known.begin(), known.end(), folder) == known.end())
    return err("Refusing to delete " + folder + ": it is not a known server folder.");
  auto running = server_is_running(app, folder);
  if (!running.ok()) return std::move(running).take_error();
  if (*running) return err("Stop the server before deleting its folder.");
  struct stat asked {};
  {
    const fs::path reached = reached_by_delete(folder);
    std::error_code ec;
    fs::path data = fs::weakly_canonical(app.data_dir(), ec);
    if (ec) data = app.data_dir().lexically_normal();
    if (!data.empty() && (within(data, reached) || within(app.data_dir().lexically_normal(), reached)))
      return err("Refusing to delete " + folder + ": it holds the program's own data folder.");
    // A link named as the folder is removed as a link: nothing behind it is reached. What is judged
    // here is what the removal must find at the name.
    std::string unslashed = folder;
    while (unslashed.size() > 1 && unslashed.back() == '/') unslashed.pop_back();
    if (::lstat(unslashed.c_str(), &asked) != 0) asked = {};
    else if (!S_ISLNK(asked.st_mode)) {
      if (!S_ISDIR(asked.st_mode)) return err("Refusing to delete " + folder + ": it is not a folder.");
      if (!holds_server_files(fs::path(folder)))
        return err("Refusing to delete " + folder + ": it holds no server files.");
      if (auto mounted = mounted_inside_reason(unslashed)) return err("Refusing to delete " + folder + ": " + *mounted);
    }
  }

  std::optional<std::string> server_id;
  {
    auto lock = lock_server_folder(folder);
    if (!lock) return std::move(lock).take_error();
    server_id = load_server_config(folder).server_id;
    // A folder made later at this path is another server: it takes back no identity of this one.
    forget_server_id(app, folder);
    if (Status removed = remove_server_folder(pending_work_folder(app.data_dir()), folder, asked); !removed)
      return removed;
  }

  // The folder is gone; its secrets go with it, unless another known server holds the same id (a
  // copy of a folder carries the original's id until it is given its own). A failure here is
  // reported on standard error only: the deletion itself has happened.
  if (server_id && !server_id->empty() && other_server_ids(app, folder).count(*server_id)) {
    log_line("kettleway: deleted " + folder + "; its stored secrets stay, another known server has its id");
  } else if (server_id && !server_id->empty()) {
    if (Status s = remove_server_secrets(app, *server_id); !s)
      log_line("kettleway: deleted " + folder + " but could not remove its stored secrets: " + s.error());
  }
  return ok();
}

Task<std::optional<std::vector<std::string>>> known_servers_async(App& app) {
  auto list = [&app]() -> std::optional<std::vector<std::string>> {
    auto known = get_known_servers(app);
    if (!known) return std::nullopt;
    return std::move(*known);
  };
  co_return co_await app.runtime().run_blocking(std::move(list));
}

}  // namespace kw
