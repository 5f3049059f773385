#include "server_process/server_record.h"

#include <dirent.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "lib/digest.h"
#include "lib/files.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "platform/process.h"
#include "server_process/rust_launch.h"

namespace kw {

namespace {

namespace fs = std::filesystem;

// The clock granularity of process start times (whole seconds of boot time, 1/100 s ticks): a bare
// file's process that started this much after the file was written is still taken for the one
// that wrote it.
constexpr double kStartTimeSlackSeconds = 2.0;

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The words of a line separated by single blanks.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

std::optional<FolderIdentity> identity_of_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FolderIdentity identity_of(const ServerRoot& root) {
  return FolderIdentity{static_cast<uint64_t>(root.identity().st_dev), static_cast<uint64_t>(root.identity().st_ino)};
}

std::string proc(uint32_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// The threads of a process, its first one (the process's own id) first. A process whose first thread
// has ended while others run on (a JVM's launcher thread) answers for its working folder, program
// and command line only through a thread still running.
std::vector<std::string> task_paths(uint32_t pid, const char* what) {
  std::vector<std::string> out{proc(pid, what)};
  const std::string tasks = proc(pid, "task");
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && parse_u32_decimal(e->d_name) != pid)
        out.push_back(tasks + "/" + e->d_name + "/" + what);
    ::closedir(d);
  }
  return out;
}

// The identity of the process's working folder or program file ("cwd", "exe").
std::optional<FolderIdentity> process_file_identity(uint32_t pid, const char* what) {
  if (auto id = identity_of_path(proc(pid, what))) return id;
  for (const std::string& path : task_paths(pid, what))
    if (auto id = identity_of_path(path)) return id;
  return std::nullopt;
}

// The command line, through a running thread when the first one has ended.
std::optional<std::string> process_cmdline(uint32_t pid) {
  std::optional<std::string> cmdline = read_cmdline(pid);
  if (cmdline && !cmdline->empty()) return cmdline;
  for (const std::string& path : task_paths(pid, "cmdline")) {
    ReadOutcome r = read_whole_file(path, 1 << 20);
    if (r.text && !r.text->empty()) return std::move(*r.text);
  }
  return cmdline;
}

// Whether the process's environment holds `entry` ("NAME=value"), read through a running thread when
// the first one has ended. Readable by the process's owner alone: a process of another user's never
// does.
bool process_environment_holds(uint32_t pid, std::string_view entry) {
  for (const std::string& path : task_paths(pid, "environ")) {
    ReadOutcome r = read_whole_file(path, 4u << 20);
    if (!r.text || r.text->empty()) continue;
    const std::string_view env = *r.text;
    for (size_t at = 0; at < env.size();) {
      size_t nul = env.find('\0', at);
      if (nul == std::string_view::npos) nul = env.size();
      if (env.substr(at, nul - at) == entry) return true;
      at = nul + 1;
    }
    return false;
  }
  return false;
}

bool is_token(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::vector<std::string> split_cmdline(const std::string& cmdline) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at < cmdline.size()) {
    size_t nul = cmdline.find('\0', at);
    if (nul == std::string::npos) nul = cmdline.size();
    args.emplace_back(cmdline.substr(at, nul - at));
    at = nul + 1;
  }
  return args;
}

// An earlier version's record: the process runs the folder's server as that version launched it.
bool runs_the_folders_server(uint32_t pid, const std::vector<std::string>& args, const ServerRoot& root) {
  // RustDedicated: the folder's very file.
  struct stat rust {};
  if (root.stat_at(kRustServerProgram, rust) == 0 && S_ISREG(rust.st_mode) &&
      process_file_identity(pid, "exe") ==
          FolderIdentity{static_cast<uint64_t>(rust.st_dev), static_cast<uint64_t>(rust.st_ino)})
    return true;
  // Java: a jar of the folder, or the folder's argument file (the process works in the folder).
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "@user_jvm_args.txt") return true;
    if (args[i] != "-jar" || i + 1 >= args.size()) continue;
    const fs::path jar(args[i + 1]);
    if (!jar.has_filename()) return false;
    const fs::path parent = jar.is_absolute() ? jar.parent_path() : fs::path(proc(pid, "cwd")) / jar.parent_path();
    struct stat st {};
    const fs::path whole = parent / jar.filename();
    return identity_of_path(parent.string()) == identity_of(root) && ::stat(whole.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
  }
  return false;
}

}  // namespace

std::string new_server_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string server_token_entry(std::string_view token) {
  return std::string(kServerTokenVariable) + "=" + std::string(token);
}

std::string launch_digest(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    line += a;
    line.push_back('\0');
  }
  return digest_hex(DigestKind::Sha256, line);
}

std::optional<ServerRecord> parse_server_record(std::string_view text) {
  ServerRecord r;
  const size_t nl = text.find('\n');
  const std::string_view first = trim_unicode(text.substr(0, nl));
  const std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  if (trim_unicode(rest).empty()) {
    // A bare file, as earlier versions wrote it.
    const std::string_view whole = trim_unicode(text);
    if (whole == "starting") return r;
    r.pid = parse_u32_decimal(whole);
    if (!r.pid) return std::nullopt;
    return r;
  }
  if (first != "starting") {
    r.pid = parse_u32_decimal(first);
    if (!r.pid) return std::nullopt;
  }
  std::string_view lines = rest;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = trim_unicode(lines.substr(0, end));
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    const std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].empty()) continue;
    const std::string_view key = w[0];
    auto number = [&](size_t i) { return i < w.size() ? parse_u64(w[i]) : std::nullopt; };
    if (key == "boot" && w.size() == 2) {
      r.boot = std::string(w[1]);
    } else if (key == "started" || key == "since" || key == "stopping") {
      auto v = number(1);
      if (!v || w.size() != 2) return std::nullopt;
      (key == "started" ? r.started : key == "since" ? r.since : r.stopping) = v;
    } else if (key == "run") {
      auto pid = number(1), ticks = number(2);
      if (!pid || !ticks || *pid > 0xFFFFFFFFu || w.size() != 3) return std::nullopt;
      r.run = std::pair(static_cast<uint32_t>(*pid), *ticks);
    } else if (key == "launch") {
      auto count = number(2);
      if (w.size() != 3 || w[1].size() != 64 || !count || *count == 0 || *count > 0xFFFF) return std::nullopt;
      r.launch = std::string(w[1]);
      r.launch_args = static_cast<size_t>(*count);
    } else if (key == "exe") {
      auto dev = number(1), ino = number(2);
      if (!dev || !ino || w.size() != 3) return std::nullopt;
      r.exe = FolderIdentity{*dev, *ino};
    } else if (key == "token") {
      if (w.size() != 2 || !is_token(w[1])) return std::nullopt;
      r.token = std::string(w[1]);
    } else if (key == "boot") {
      return std::nullopt;
    }
  }
  // A record (not a bare file) always says what was launched.
  if (r.launch.empty()) return std::nullopt;
  return r;
}

std::string server_record_text(const ServerRecord& r) {
  std::string out = r.pid ? std::to_string(*r.pid) : std::string("starting");
  if (r.bare()) return out;
  out += "\nboot " + r.boot;
  if (r.started) out += "\nstarted " + std::to_string(*r.started);
  if (r.since) out += "\nsince " + std::to_string(*r.since);
  if (r.run) out += "\nrun " + std::to_string(r.run->first) + " " + std::to_string(r.run->second);
  out += "\nlaunch " + r.launch + " " + std::to_string(r.launch_args);
  if (r.exe) out += "\nexe " + std::to_string(r.exe->dev) + " " + std::to_string(r.exe->ino);
  if (r.stopping) out += "\nstopping " + std::to_string(*r.stopping);
  if (!r.token.empty()) out += "\ntoken " + r.token;
  out += "\n";
  return out;
}

namespace {
// This program's own id and start time, read once.
std::pair<uint32_t, uint64_t> this_run() {
  static const std::pair<uint32_t, uint64_t> self = [] {
    const auto pid = static_cast<uint32_t>(::getpid());
    ProcessInfo p;
    (void)read_process(pid, p);
    return std::pair(pid, p.start_ticks);
  }();
  return self;
}

// This program's executable, read once.
std::optional<FolderIdentity> this_executable() {
  static const std::optional<FolderIdentity> self = identity_of_path("/proc/self/exe");
  return self;
}
}  // namespace

ServerRecord start_mark(const ServerLaunch& launch) {
  ServerRecord r;
  r.boot = boot_id();
  r.since = boot_ticks_now();
  r.run = this_run();
  r.launch = launch_digest(launch.args);
  r.launch_args = launch.args.size();
  r.exe = launch.exe;
  r.token = launch.token;
  return r;
}

ServerRecord started_record(const ServerRecord& mark, uint32_t pid) {
  ServerRecord r = mark;
  r.pid = pid;
  r.run.reset();
  ProcessInfo p;
  if (read_process(pid, p)) r.started = p.start_ticks;
  return r;
}

bool mark_run_alive(const ServerRecord& mark) {
  if (!mark.run || mark.boot.empty() || mark.boot != boot_id()) return false;
  ProcessInfo p;
  if (!read_process(mark.run->first, p) || p.start_ticks != mark.run->second) return false;
  // Starts are made by programs of this executable only: a mark naming any other process that lives
  // on (whoever wrote the file can name the system's first one) holds nothing back.
  const std::optional<FolderIdentity> exe = this_executable();
  if (!exe || process_file_identity(mark.run->first, "exe") != exe) return false;
  // Killed and not yet reaped by its parent: gone all the same.
  ReadOutcome status = read_whole_file(proc(mark.run->first, "status"), 1 << 16);
  return status.text && status.text->find("\nState:\tZ") == std::string::npos;
}

bool mark_is_this_run(const ServerRecord& mark) {
  return mark.run && *mark.run == this_run() && mark.boot == boot_id();
}

bool is_recorded_process(uint32_t pid, const ServerRecord& r, const ServerRoot& root, std::optional<double> written) {
  ProcessInfo p;
  if (pid == 0 || !read_process(pid, p)) return false;
  // Compared as folders, by device and inode: a server started through another name of the folder
  // (a bind mount) shows that name as its working folder.
  if (process_file_identity(pid, "cwd") != identity_of(root)) return false;
  // A process in the middle of an exec (a wrapper script starting the real java) shows no command
  // line for a moment: it is asked again, for a short while, unless it has ended.
  std::optional<std::string> cmdline = process_cmdline(pid);
  for (int again = 0; cmdline && cmdline->empty() && again < 100; ++again) {
    ReadOutcome status = read_whole_file(proc(pid, "status"), 1 << 16);
    if (!status.text || status.text->find("\nState:\tZ") != std::string::npos) break;
    ::usleep(2000);
    cmdline = process_cmdline(pid);
  }
  if (!cmdline || cmdline->empty()) return false;  // gone, or a zombie
  if (r.bare()) {
    if (!r.pid || !written || process_start_unix(p) > *written + kStartTimeSlackSeconds) return false;
    return runs_the_folders_server(pid, split_cmdline(*cmdline), root);
  }
  if (r.boot != boot_id()) return false;
  if (r.started) {
    if (p.start_ticks != *r.started) return false;
  } else if (!r.since || p.start_ticks < *r.since) {
    return false;
  }
  // The arguments launched end its command line: a wrapper on the way (a java that is a script
  // adding its own options before them) may have put more before them, and its own first argument.
  const std::vector<std::string> args = split_cmdline(*cmdline);
  if (args.size() < r.launch_args + 1) return false;
  if (launch_digest(std::vector<std::string>(args.end() - static_cast<std::ptrdiff_t>(r.launch_args), args.end())) !=
      r.launch)
    return false;
  if (r.exe && process_file_identity(pid, "exe") != r.exe) return false;
  // An earlier version's record gave its process no token: it names the process only as an earlier
  // version's bare file would.
  if (r.token.empty())
    return written && process_start_unix(p) <= *written + kStartTimeSlackSeconds &&
           runs_the_folders_server(pid, args, root);
  return process_environment_holds(pid, server_token_entry(r.token));
}

std::optional<uint32_t> find_marked_process(const ServerRecord& mark, const ServerRoot& root) {
  if (mark.bare() || !mark.since || mark.boot != boot_id()) return std::nullopt;
  std::optional<uint32_t> found;
  for_each_process([&](uint32_t pid) {
    ProcessInfo p;
    if (!read_process(pid, p) || p.start_ticks < *mark.since) return true;
    if (is_recorded_process(pid, mark, root, std::nullopt)) found = pid;
    return !found;
  });
  return found;
}

namespace {
// The inodes of the sockets listening on TCP `port` (IPv4 and IPv6) in this network namespace.
std::set<std::string> listening_socket_inodes(uint16_t port) {
  std::set<std::string> inodes;
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    ReadOutcome r = read_whole_file(table, 64u << 20);
    if (!r.text) continue;
    std::string_view rest = *r.text;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
      std::vector<std::string_view> f;
      for (std::string_view w : words(line))
        if (!w.empty()) f.push_back(w);
      if (f.size() < 10 || f[3] != "0A") continue;
      const size_t colon = f[1].rfind(':');
      if (colon != std::string_view::npos && f[1].substr(colon + 1) == want) inodes.insert(std::string(f[9]));
    }
  }
  return inodes;
}
}  // namespace

std::optional<uint32_t> folder_process_listening_on(uint16_t port, const ServerRoot& root) {
  const std::set<std::string> inodes = listening_socket_inodes(port);
  if (inodes.empty()) return std::nullopt;
  std::optional<uint32_t> found;
  for_each_process([&](uint32_t pid) {
    if (process_file_identity(pid, "cwd") != identity_of(root)) return true;
    const std::string fds = proc(pid, "fd");
    DIR* fd_dir = ::opendir(fds.c_str());
    if (!fd_dir) return true;
    while (const dirent* f = ::readdir(fd_dir)) {
      char link[128];
      const ssize_t n = ::readlinkat(::dirfd(fd_dir), f->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      const std::string_view target(link, static_cast<size_t>(n));
      if (target.starts_with("socket:[") && target.ends_with("]") &&
          inodes.contains(std::string(target.substr(8, target.size() - 9)))) {
        found = pid;
        break;
      }
    }
    ::closedir(fd_dir);
    return !found;
  });
  return found;
}

std::string command_line_text(uint32_t pid, size_t limit) {
  const std::optional<std::string> cmdline = process_cmdline(pid);
  std::string out;
  if (cmdline)
    for (const std::string& a : split_cmdline(*cmdline)) {
      if (!out.empty()) out += ' ';
      out += a;
    }
  if (out.empty()) {
    ProcessInfo p;
    if (read_process(pid, p)) out = p.name;
  }
  out = decode_utf8_lenient(out);
  if (out.size() > limit) out = out.substr(0, utf8_whole_prefix(std::string_view(out).substr(0, limit))) + "…";
  return out;
}

}  // namespace kw
