#include "server_creation/clone.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "lib/app.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/safe_path.h"
#include "lib/zip_reader.h"
#include "server_creation/create.h"
#include "server_files/properties.h"
#include "server_process/port_clash.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

Status os_failure() { return err(os_error_text(errno)); }

// A copy under way: the real path of the folder copied, its descriptor and that of the copy. Every
// file is read through a descriptor opened below the source's and judged by fstat, and every file,
// folder and link of the copy is made below the copy's, no link followed on either side.
class TreeCopy {
 public:
  TreeCopy(fs::path real_source, int source, int destination)
      : real_source_(std::move(real_source)), source_(source), destination_(destination) {}

  // Copies what the walk below the source meets, less what `skip` answers true for (given the
  // relative path).
  Status run(const std::function<bool(const std::string&)>& skip) {
    return walk_beneath(
        source_, WalkErrors::Stop, [&](const BeneathEntry& e) { return skip(e.relative) ? ok() : copy_file(e); },
        [&](const BeneathEntry& e) { return skip(e.relative) ? ok() : copy_link(e); },
        [&](const BeneathEntry& e) { return skip(e.relative) ? ok() : make_folder(e); });
  }

 private:
  // The folder of the copy that holds `parts`' last component, made as needed.
  Result<int> holder(const std::vector<std::string>& parts) {
    std::string above;
    for (size_t i = 0; i + 1 < parts.size(); ++i) (above += parts[i]) += '/';
    if (!holder_ || above != holder_relative_) {
      auto made = make_folders_beneath(destination_, parts, parts.size() - 1);
      if (!made) return std::move(made).take_error();
      holder_ = std::move(*made);
      holder_relative_ = std::move(above);
    }
    return holder_.get();
  }

  // A folder is made even when it holds nothing: a server may expect its empty folders.
  Status make_folder(const BeneathEntry& e) {
    std::vector<std::string> parts = path_components(e.relative);
    parts.emplace_back();  // the folder holding a name below it is the folder itself
    auto dir = holder(parts);
    return dir ? ok() : Status(std::move(dir).take_error());
  }

  Status copy_file(const BeneathEntry& e) {
    UniqueFd in(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Gone, or swapped for a link, since it was listed: nothing of this tree to copy.
    if (!in) return errno == ENOENT || errno == ELOOP ? ok() : os_failure();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return os_failure();
    if (!S_ISREG(st.st_mode)) return ok();
    const std::vector<std::string> parts = path_components(e.relative);
    auto dir = holder(parts);
    if (!dir) return std::move(dir).take_error();
    auto placed = place_new_file(*dir, parts.back(), 0600, [&](int out) -> Status {
      std::vector<char> buf(size_t(1) << 17);
      for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure();
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return os_failure();
          done += w;
        }
      }
      if (::fchmod(out, st.st_mode & 0777) != 0) return os_failure();
      return ok();
    });
    if (!placed) return std::move(placed).take_error();
    return ok();
  }

  // A link is made again in the copy when it resolves inside the folder copied, pointing at the
  // same place in the copy; a link that leads out of it (or nowhere) is left out, so that nothing
  // from outside ever lands in the copy.
  Status copy_link(const BeneathEntry& e) {
    char* real = ::realpath((path_of_open_file(e.dir) / e.name).c_str(), nullptr);
    if (!real) return ok();
    const fs::path target(real);
    std::free(real);
    if (!path_is_within(target, real_source_)) return ok();
    const fs::path inside = target.lexically_relative(real_source_);
    const fs::path relative(e.relative);
    fs::path text = inside.lexically_relative(relative.parent_path());
    if (text.empty()) text = ".";
    const std::vector<std::string> parts = path_components(e.relative);
    auto dir = holder(parts);
    if (!dir) return std::move(dir).take_error();
    if (::symlinkat(text.c_str(), *dir, parts.back().c_str()) != 0) return os_failure();
    return ok();
  }

  fs::path real_source_;
  int source_;
  int destination_;
  UniqueFd holder_;  // the copy's folder last written into, and its relative path with a "/"
  std::string holder_relative_;
};

// Copies the folder `source` into the folder `destination` (made when missing), less what `skip`
// answers true for.
Status copy_folder(const fs::path& source, const fs::path& destination,
                   const std::function<bool(const std::string&)>& skip) {
  auto from = open_folder(source);
  if (!from) return std::move(from).take_error();
  char* real = ::realpath(path_of_open_file(from->get()).c_str(), nullptr);
  if (!real) return os_failure();
  const fs::path real_source(real);
  std::free(real);
  if (::mkdir(destination.c_str(), 0777) != 0 && errno != EEXIST) return os_failure();
  UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) return os_failure();
  return TreeCopy(real_source, from->get(), to.get()).run(skip);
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
// moved to the next port above it that is no known server's game or RCON port (and, for the game
// port, whose RCON port is none of them either).
Result<std::vector<PropertyEntry>> moved_ports(const std::string& folder, const std::set<std::uint16_t>& used) {
  std::vector<PropertyEntry> changes;
  auto move = [&](std::string_view key, std::uint16_t port) -> Status {
    const std::uint16_t start = port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
    // A game port whose RCON port (10 above) is taken would clash with that server all the same.
    std::optional<std::uint16_t> free =
        key == "server-port" ? next_free_game_port(start, used) : next_free_port(start, used);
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

// Steps 4 to 10 of a clone into the folder `target` made for it, from the copy to moving the ports.
Status fill_clone(App& app, const std::string& source, const fs::path& target, bool clone_world) {
  const std::string world = read_server_property(source, "level-name").value_or("world");
  std::set<std::string, std::less<>> left_out = {"backups", "logs", "kettleway-server.pid"};
  if (!clone_world) left_out.insert({world, world + "_nether", world + "_the_end"});

  auto skip = [&](const std::string& relative) {
    const std::string top = relative.substr(0, relative.find('/'));
    return left_out.count(top) > 0 || (top.size() >= 4 && top.ends_with(".log"));
  };
  if (Status s = copy_folder(source, target, skip); !s) return s;

  const std::string folder = target.string();
  if (Status s = update_server_config(folder, [](ServerConfig& c) { c.server_id.reset(); }); !s) return s;

  std::set<std::uint16_t> used;
  Result<std::vector<std::string>> known = get_known_servers(app);
  collect_taken_ports(known ? *known : std::vector<std::string>{}, used);
  Result<std::vector<PropertyEntry>> changes = moved_ports(folder, used);
  if (!changes) return std::move(changes).take_error();
  if (changes->empty()) return ok();
  return set_server_properties(folder, *changes);
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  return copy_folder(source, destination, [](const std::string&) { return false; });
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
    // The copy is made under a hidden name beside the target and takes its name only when whole:
    // a kill leaves no half copy under a name, and what a failure removes is this folder alone.
    Result<PendingFolder> staged = make_new_server_folder(app, target, "copy");
    if (!staged) return std::move(staged).take_error();
    return cleanup_failed_creation(fill_clone(app, source_folder, staged->path(), clone_world), *staged, target,
                                   "cloned");
  };
  co_return co_await app.runtime().run_blocking(std::move(work));
}

}  // namespace kw
