/*
 * Opens and closes a server's port in the host firewall by running external tools and turning the
 * way they end into a Status. Tools whose end matters go through run_found, which looks them up
 * and bounds their time; the coroutines hand these blocking runs to the runtime's pool and wait
 * for them. The commands at the end build a Programs from the environment and take the ufw or
 * firewalld path, while the netsh functions get theirs from the caller. Programs is passed down by
 * reference, so the owner's object has to outlive the awaited call.
 */
#include "admin/firewall.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/app.h"
#include "lib/text.h"
#include "platform/process.h"
#include "platform/program_run.h"

namespace kw {

namespace {

std::string joined(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) out.append(" ").append(a);
  return out;
}

// One run of a program on the search path: its end (exit code and output), or the reason it did not
// start, or a time-out (no exit code).
struct Run {
  std::optional<std::string> start_error;  // the system's text
  LimitedRun result;
};

// Fills one side of Run: a failed lookup or start sets start_error and leaves result at its
// default, anything else sets result. Test start_error first and exit_code second, because an
// empty exit_code means a time-out only when the program did start.
Run run_found(const Programs& programs, std::string_view name, const std::vector<std::string>& args,
              std::chrono::milliseconds limit, bool keep_stdout = false) {
  Run run;
  auto path = find_program(name, programs.search_path);
  if (!path) {
    // The lookup fails before the system is asked to start anything, so its usual wording is
    // written out here and the caller's message reads the same as for a refused start.
    run.start_error = "No such file or directory (os error 2)";
    return run;
  }
  auto r = run_program_limited(*path, args, limit, keep_stdout);
  if (!r) run.start_error = r.error();
  else run.result = std::move(*r);
  return run;
}

// One netsh run: whether it succeeded, or why it could not tell.
struct NetshOutcome {
  bool success = false;
  bool missing_rule = false;  // a delete that found no rule of that name
};

Result<NetshOutcome> netsh_command(const Programs& programs, const std::vector<std::string>& args) {
  Run run = run_found(programs, "netsh", args, programs.netsh_limit, true);
  if (run.start_error) return err("Failed to run netsh: " + *run.start_error);
  if (!run.result.exit_code) return err("netsh timed out");
  NetshOutcome o;
  o.success = *run.result.exit_code == 0;
  // An absent rule is told apart from other failures by this phrase in the output, not by the exit
  // code, which is why the run above keeps its standard output.
  o.missing_rule = run.result.out.find("No rules match the specified criteria") != std::string::npos;
  return o;
}

Task<Result<NetshOutcome>> run_netsh(App& app, const Programs& programs, std::vector<std::string> args) {
  // The job owns a copy of args but only refers to programs; the reference holds because this
  // coroutine and its awaiting caller stay suspended until the job is done.
  auto job = [&programs, args] { return netsh_command(programs, args); };
  try {
    co_return co_await app.runtime().run_blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
}

// Whether the tool is there, asked on the blocking pool; a failed thread counts as absent.
Task<bool> tool_present(App& app, const Programs& programs, std::string name) {
  auto job = [&programs, name] { return command_exists(programs, name); };
  try {
    co_return co_await app.runtime().run_blocking(std::move(job));
  } catch (const std::exception&) {
    co_return false;
  }
}

// The process's search path, read once: PATH, or the system's default when it is unset.
std::string environment_path() {
  const char* p = std::getenv("PATH");
  return p ? std::string(p) : std::string("/usr/local/bin:/usr/bin:/bin");
}

}  // namespace

Programs Programs::from_environment() {
  Programs p;
  p.search_path = environment_path();
  return p;
}

// ---- Windows

std::string windows_rule_name(uint16_t port, std::string_view protocol) {
  return "Kettleway - Minecraft " + std::to_string(port) + " " + std::string(protocol);
}

// Port 25565 with "TCP" gives "name=Kettleway - Minecraft 25565 TCP", "protocol=TCP" and
// "localport=25565". Each name=value pair is one argument, so the blanks in the name need no
// quoting here.
std::vector<std::string> netsh_add_args(uint16_t port, std::string_view protocol) {
  return {"advfirewall",
          "firewall",
          "add",
          "rule",
          "name=" + windows_rule_name(port, protocol),
          "dir=in",
          "action=allow",
          "protocol=" + std::string(protocol),
          "localport=" + std::to_string(port),
          "profile=any"};
}

std::vector<std::string> netsh_delete_args(uint16_t port, std::string_view protocol) {
  // The rule is picked by name alone, so the name must be built just as for the add; a change to
  // windows_rule_name would leave rules added under the former name behind.
  return {"advfirewall", "firewall", "delete", "rule", "name=" + windows_rule_name(port, protocol)};
}

std::vector<std::string> relaunch_elevated_args(std::string_view exe_path) {
  std::string quoted;
  for (char c : exe_path) {
    // PowerShell reads two single quotes inside a single-quoted literal as one: C:\it's\k.exe
    // becomes 'C:\it''s\k.exe', and the quote cannot end the literal early.
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return {"-NoProfile", "-Command", "Start-Process -FilePath '" + quoted + "' -Verb RunAs"};
}

bool net_session_is_admin(const Programs& programs) {
  Run run = run_found(programs, "net", {"session"}, programs.elevation_limit);
  // After a time-out exit_code is empty, and an empty optional never equals 0, so that case also
  // answers false.
  return !run.start_error && run.result.exit_code == 0;
}

Task<bool> check_elevation(App& app, const Programs& programs) {
  auto job = [&programs] { return net_session_is_admin(programs); };
  try {
    co_return co_await app.runtime().run_blocking(std::move(job));
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<Status> windows_add_firewall_rule(App& app, const Programs& programs, uint16_t port, std::string protocol) {
  if (!co_await check_elevation(app, programs))
    co_return err("Administrator privileges required to add a firewall rule.");
  for (const auto& proto : protocols_for(protocol)) {
    auto r = co_await run_netsh(app, programs, netsh_add_args(port, proto));
    if (!r) co_return std::move(r).take_error();
    if (!r->success) co_return err("netsh failed to add the " + proto + " firewall rule.");
  }
  co_return ok();
}

Task<Status> windows_remove_firewall_rule(App& app, const Programs& programs, uint16_t port, std::string protocol) {
  if (!co_await check_elevation(app, programs))
    co_return err("Administrator privileges required to remove a firewall rule.");
  // Starts as success and is overwritten only by a failure, so a later protocol that goes well
  // does not hide an earlier error.
  Status last;
  for (const auto& proto : protocols_for(protocol)) {
    auto r = co_await run_netsh(app, programs, netsh_delete_args(port, proto));
    if (!r) last = std::move(r).take_error();
    else if (!r->success && !r->missing_rule) last = err("netsh failed to remove the " + proto + " firewall rule.");
  }
  co_return last;
}

Status windows_start_elevated_copy(const Programs& programs, std::string_view exe_path) {
  auto path = find_program("powershell", programs.search_path);
  if (!path) return err("Failed to relaunch elevated: No such file or directory (os error 2)");
  SpawnOptions o;
  o.program = *path;
  o.args = relaunch_elevated_args(exe_path);
  // No pipes, since nothing here reads or feeds them once the function has returned.
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto child = spawn_process(o);
  if (!child) return err("Failed to relaunch elevated: " + child.error());
  // Not waited for: dropping the handle leaves the reaping to the background reaper.
  return ok();
}

// ---- ufw or firewalld through pkexec

std::string port_label(uint16_t port, std::string_view protocol) {
  return std::to_string(port) + "/" + ascii_lower(protocol);
}

std::vector<std::string> ufw_args(bool add, uint16_t port, std::string_view protocol) {
  if (add) return {"allow", port_label(port, protocol)};
  // ufw deletes a rule by having it repeated after "delete": `ufw delete allow 25565/tcp` undoes
  // `ufw allow 25565/tcp`.
  return {"delete", "allow", port_label(port, protocol)};
}

std::vector<std::string> firewalld_args(bool add, uint16_t port, std::string_view protocol) {
  // With --permanent firewalld changes its saved configuration, not the running one, so the rule
  // has no effect until linux_firewall_rule asks for the reload.
  return {"--permanent", std::string(add ? "--add-port=" : "--remove-port=") + port_label(port, protocol)};
}

bool command_exists(const Programs& programs, std::string_view name) {
  if (!find_program(name, programs.search_path)) return false;
  // Found: whatever its probe does (any status, a time-out, a refusal to start), the tool is there.
  (void)run_found(programs, name, {"--version"}, programs.version_limit);
  return true;
}

Task<Status> run_pkexec(App& app, const Programs& programs, std::string program, std::vector<std::string> args) {
  const std::string label = joined(program, args);
  // pkexec takes the program first and hands it the rest, as in `pkexec ufw allow 25565/tcp`.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto job = [&programs, argv] { return run_found(programs, "pkexec", argv, programs.pkexec_limit); };
  Run run;
  try {
    run = co_await app.runtime().run_blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
  if (run.start_error) co_return err("Failed to run pkexec: " + *run.start_error);
  if (!run.result.exit_code) co_return err("Authorization prompt timed out.");
  // A refused prompt and a failure of the program itself both arrive as a non-zero status, so one
  // message covers the two.
  if (*run.result.exit_code != 0) co_return err(label + " was denied or failed.");
  co_return ok();
}

Task<Status> linux_firewall_rule(App& app, const Programs& programs, bool add, uint16_t port, std::string protocol) {
  const auto protocols = protocols_for(protocol);
  if (co_await tool_present(app, programs, "ufw")) {
    for (const auto& proto : protocols)
      if (Status s = co_await run_pkexec(app, programs, "ufw", ufw_args(add, port, proto)); !s) co_return s;
    co_return ok();
  }
  if (co_await tool_present(app, programs, "firewall-cmd")) {
    for (const auto& proto : protocols)
      if (Status s = co_await run_pkexec(app, programs, "firewall-cmd", firewalld_args(add, port, proto)); !s)
        co_return s;
    // Reached only when each protocol's change succeeded. The reload is a pkexec run of its own
    // with its own time limit, so two protocols make three runs, and a failure here is reported
    // although the saved rules have already changed.
    co_return co_await run_pkexec(app, programs, "firewall-cmd", {"--reload"});
  }
  co_return err(std::string(kNoFirewallManager));
}

// ---- the commands (this build is not a Windows build: the ufw/firewalld path serves them)

Task<bool> is_admin(App& app) { co_return ::geteuid() == 0; }

Status relaunch_elevated(App& app) {
  return err(
      "Restarting with administrator rights is only needed on Windows; here the firewall asks for "
      "permission when a rule is added.");
}

Task<Status> add_firewall_rule(App& app, uint16_t port, std::string protocol) {
  const Programs programs = Programs::from_environment();
  co_return co_await linux_firewall_rule(app, programs, true, port, std::move(protocol));
}

Task<Status> remove_firewall_rule(App& app, uint16_t port, std::string protocol) {
  const Programs programs = Programs::from_environment();
  Status s = co_await linux_firewall_rule(app, programs, false, port, std::move(protocol));
  // The case is recognised by comparing the whole error text, so linux_firewall_rule must go on
  // returning kNoFirewallManager unaltered, with nothing put before or after it.
  if (!s && s.error() == kNoFirewallManager) co_return ok();
  co_return s;
}

}  // namespace kw
