#include "server_creation/clone.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/safe_path.h"
#include "server_creation/create.h"
#include "server_files/properties.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

Status os_failure(const std::error_code& ec) { return err(os_error_text(ec.value())); }

// A copy under way: the real path of the folder copied and where its copy goes.
struct CopyRoot {
  fs::path real_source;
  fs::path destination;
};

Status copy_tree(const CopyRoot& root, const fs::path& source, const fs::path& relative);

// A link is made again in the copy when it resolves inside the folder copied, pointing at the same
// place in the copy; a link that leads out of it (or nowhere) is left out, so that nothing from
// outside ever lands in the copy.
Status copy_link(const CopyRoot& root, const fs::path& link, const fs::path& relative) {
  char* real = ::realpath(link.c_str(), nullptr);
  if (!real) return ok();
  const fs::path target(real);
  std::free(real);
  if (!path_is_within(target, root.real_source)) return ok();
  const fs::path inside = target.lexically_relative(root.real_source);
  fs::path text = inside.lexically_relative(relative.parent_path());
  if (text.empty()) text = ".";
  std::error_code ec;
  fs::create_symlink(text, root.destination / relative, ec);
  if (ec) return os_failure(ec);
  return ok();
}

// Copies one entry: a real folder as a tree, a file as a file, a link as above. Pipes, sockets and
// devices hold nothing to copy.
Status copy_entry(const CopyRoot& root, const fs::path& source, const fs::path& relative) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return err(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return copy_link(root, source, relative);
  if (S_ISDIR(st.st_mode)) return copy_tree(root, source, relative);
  if (!S_ISREG(st.st_mode)) return ok();
  std::error_code ec;
  fs::copy_file(source, root.destination / relative, fs::copy_options::overwrite_existing, ec);
  if (ec) return os_failure(ec);
  return ok();
}

Status copy_tree(const CopyRoot& root, const fs::path& source, const fs::path& relative) {
  std::error_code ec;
  fs::create_directories(root.destination / relative, ec);
  if (ec) return os_failure(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return os_failure(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return os_failure(ec);
    if (Status s = copy_entry(root, it->path(), relative / it->path().filename()); !s) return s;
  }
  if (ec) return os_failure(ec);
  return ok();
}

Result<CopyRoot> copy_root(const fs::path& source, const fs::path& destination) {
  char* real = ::realpath(source.c_str(), nullptr);
  if (!real) return err(os_error_text(errno));
  CopyRoot root{fs::path(real), destination};
  std::free(real);
  return root;
}

// Whether `inner` is `outer` or lies below it, both as the file system resolves them.
bool is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path i = fs::weakly_canonical(fs::absolute(inner), ec);
  if (ec) return false;
  const fs::path o = fs::weakly_canonical(fs::absolute(outer), ec);
  if (ec) return false;
  auto [oi, ii] = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
  // A trailing separator leaves an empty last component on the outer path.
  return oi == o.end() || (std::next(oi) == o.end() && oi->empty());
}

// The copy's port changes: the game port, and the query port when the query service is on, each
// moved to the next port above it that no known server uses.
Result<std::vector<PropertyEntry>> moved_ports(const std::string& folder, const std::set<std::uint16_t>& used) {
  std::vector<PropertyEntry> changes;
  auto move = [&](std::string_view key, std::uint16_t port) -> Status {
    const std::uint16_t start = port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
    std::optional<std::uint16_t> free = next_free_port(start, used);
    if (!free)
      return err("No free port is left above " + std::to_string(port) + " for the copy's " + std::string(key) + ".");
    changes.push_back(PropertyEntry{std::string(key), std::to_string(*free)});
    return ok();
  };
  if (auto v = read_server_property(folder, "server-port"))
    if (auto p = parse_port_value(*v))
      if (Status s = move("server-port", *p); !s) return std::move(s).take_error();
  if (read_server_property(folder, "enable-query") == "true")
    if (auto v = read_server_property(folder, "query.port"))
      if (auto p = parse_port_value(*v))
        if (Status s = move("query.port", *p); !s) return std::move(s).take_error();
  return changes;
}

// Steps 4 to 10 of a clone, from making the folder to moving the ports.
Status fill_clone(App& app, const std::string& source, const fs::path& target, bool clone_world) {
  const std::string world = read_server_property(source, "level-name").value_or("world");
  std::set<std::string, std::less<>> left_out = {"backups", "logs", "kettleway-server.pid"};
  if (!clone_world) left_out.insert({world, world + "_nether", world + "_the_end"});

  if (Status made = make_server_folder(target); !made) return made;
  auto root = copy_root(source, target);
  if (!root) return std::move(root).take_error();
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return os_failure(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return os_failure(ec);
    const std::string name = it->path().filename().string();
    if (left_out.count(name) || (name.size() >= 4 && name.ends_with(".log"))) continue;
    if (Status s = copy_entry(*root, it->path(), name); !s) return s;
  }
  if (ec) return os_failure(ec);

  const std::string folder = target.string();
  if (Status s = update_server_config(folder, [](ServerConfig& c) { c.server_id.reset(); }); !s) return s;

  std::set<std::uint16_t> used;
  Result<std::vector<std::string>> known = get_known_servers(app);
  collect_server_ports(known ? *known : std::vector<std::string>{}, used);
  Result<std::vector<PropertyEntry>> changes = moved_ports(folder, used);
  if (!changes) return std::move(changes).take_error();
  if (changes->empty()) return ok();
  return set_server_properties(folder, *changes);
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  auto root = copy_root(source, destination);
  if (!root) return std::move(root).take_error();
  return copy_tree(*root, source, {});
}

void collect_server_ports(const std::vector<std::string>& folders, std::set<std::uint16_t>& used) {
  for (const auto& f : folders)
    if (auto v = read_server_property(f, "server-port"))
      if (auto p = parse_port_value(*v)) used.insert(*p);
}

std::optional<std::uint16_t> next_free_port(std::uint16_t start, const std::set<std::uint16_t>& used) {
  for (std::uint32_t p = start; p <= 65535; ++p)
    if (!used.count(static_cast<std::uint16_t>(p))) return static_cast<std::uint16_t>(p);
  return std::nullopt;
}

Task<Result<std::string>> clone_server(App& app, std::string source_folder, std::string parent_folder, std::string name,
                                       bool clone_world) {
  auto work = [&]() -> Result<std::string> {
    Result<bool> running = server_is_running(app, source_folder);
    if (!running) return std::move(running).take_error();
    if (*running) return err("Stop the server before cloning it.");
    if (Status s = check_folder_name(name); !s) return std::move(s).take_error();
    const fs::path target = fs::path(parent_folder) / name;
    if (Status s = check_target_free(target); !s) return std::move(s).take_error();
    if (is_within(target, source_folder)) return err("Can't clone a server into its own folder.");
    return cleanup_failed_creation(fill_clone(app, source_folder, target, clone_world), target, "cloned");
  };
  co_return co_await app.runtime().run_blocking(std::move(work));
}

}  // namespace kw
