#pragma once
// Firewall rules for a server's port, and whether the program runs with administrator rights.
//
// Two back ends. On Windows, `netsh advfirewall` adds and deletes inbound rules and needs an
// elevated process (tested with `net session`); the program can restart itself elevated through
// PowerShell. Elsewhere, ufw or else firewalld is driven through pkexec, which asks the user for
// permission itself. Which one serves the commands is fixed by the system the program is built for;
// both are built and tested everywhere.
//
// Every external program is started from an argument list (never through a shell), looked up on
// the search path the `Programs` name, and given a time limit: one that outlives it is killed with
// its process group and reaped before its caller hears of the time-out, so a permission granted
// after the user was told the prompt timed out never changes anything.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "upnp/upnp.h"  // protocols_for

namespace kw {

class App;

// How external programs are found and how long each may run.
struct Programs {
  std::string search_path;                          // ':'-separated directories, as PATH
  std::chrono::milliseconds elevation_limit{5000};  // `net session`
  std::chrono::milliseconds netsh_limit{5000};      // each netsh run
  std::chrono::milliseconds pkexec_limit{120000};   // each pkexec run (the user answers a prompt)
  std::chrono::milliseconds version_limit{5000};    // `{tool} --version`, the presence probe

  // The process's PATH and the limits above.
  static Programs from_environment();
};

// ---- Windows

// "Kettleway - Minecraft {port} {protocol}".
std::string windows_rule_name(uint16_t port, std::string_view protocol);
std::vector<std::string> netsh_add_args(uint16_t port, std::string_view protocol);
std::vector<std::string> netsh_delete_args(uint16_t port, std::string_view protocol);
// The arguments of `powershell` that start `exe_path` again through the elevation prompt; single
// quotes in the path are doubled inside the single-quoted literal.
std::vector<std::string> relaunch_elevated_args(std::string_view exe_path);

// Whether `net session` ends with status 0 within the limit: false for any other status, a
// program that cannot be started and a time-out. Blocking.
bool net_session_is_admin(const Programs& programs);
// The elevation test on the blocking pool; never fails.
Task<bool> check_elevation(App& app, const Programs& programs);

// Adds one inbound allow rule per protocol; stops at the first failure. Fails with
// "Administrator privileges required to add a firewall rule." when not elevated.
Task<Status> windows_add_firewall_rule(App& app, const Programs& programs, uint16_t port, std::string protocol);
// Deletes the rules of every protocol. A rule that does not exist counts as removed; a real failure
// is reported (the last one) after every protocol was tried.
Task<Status> windows_remove_firewall_rule(App& app, const Programs& programs, uint16_t port, std::string protocol);
// Starts PowerShell with relaunch_elevated_args without waiting for it. Blocking; the caller ends
// the program on success.
Status windows_start_elevated_copy(const Programs& programs, std::string_view exe_path);

// ---- ufw or firewalld through pkexec

// The port label "{port}/{protocol}" in lower case, as ufw and firewalld write it.
std::string port_label(uint16_t port, std::string_view protocol);
std::vector<std::string> ufw_args(bool add, uint16_t port, std::string_view protocol);
std::vector<std::string> firewalld_args(bool add, uint16_t port, std::string_view protocol);

// Whether `name` can be started: it is found on the search path (its `--version` is then run and
// its outcome does not matter, as the Windows build does). Blocking.
bool command_exists(const Programs& programs, std::string_view name);
// Runs `pkexec {program} {args...}` within the pkexec limit. Fails with "Authorization prompt timed
// out.", "Failed to run pkexec: {}" or "{program} {args joined by blanks} was denied or failed.".
Task<Status> run_pkexec(App& app, const Programs& programs, std::string program, std::vector<std::string> args);
// Adds (`add`) or removes the rules of every protocol with ufw when present, else firewalld (then
// reloading it), else fails with the "No supported firewall manager found" message.
Task<Status> linux_firewall_rule(App& app, const Programs& programs, bool add, uint16_t port, std::string protocol);

// ---- the commands

Task<bool> is_admin(App& app);
Status relaunch_elevated(App& app);
Task<Status> add_firewall_rule(App& app, uint16_t port, std::string protocol);
// A rule that was not there counts as removed; no firewall manager at all means nothing to remove.
Task<Status> remove_firewall_rule(App& app, uint16_t port, std::string protocol);

inline constexpr std::string_view kNoFirewallManager =
    "No supported firewall manager found (looked for ufw and firewalld). Add a rule manually for whatever firewall "
    "you use, if any.";

}  // namespace kw
