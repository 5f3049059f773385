/*
 * Turns a command from the website into one of the program's own operations, and its result into a
 * status and a text. run_remote_command chooses by the command's type: console lines, kicks, bans,
 * starts, stops and restarts go through a front door opened for four command names, while
 * directory and file work goes through run_blocking. A payload that a type needs is checked before
 * anything is called. Sending the acknowledgement is a separate step, which takes the outcome as
 * its input.
 */
#include "command_relay/remote_commands.h"

#include <cctype>

#include "account_client/client.h"
#include "lib/app.h"
#include "lib/front_door.h"
#include "lib/text.h"
#include "server_files/remote.h"
#include "server_process/console.h"

namespace kw {

namespace {

CommandOutcome done(std::string result = {}) { return {"done", std::move(result)}; }
CommandOutcome failed(std::string message) { return {"failed", std::move(message)}; }

// Success carries no text here: a value held by the Result is dropped, so branches whose output
// matters call done themselves.
template <class T>
CommandOutcome outcome_of(const Result<T>& r) {
  if (!r) return failed(r.error());
  return done();
}
CommandOutcome outcome_of(const CommandAnswer& a) { return a.ok ? done() : failed(a.payload); }

// The commands the website reaches through the relay, and nothing else.
const FrontDoor& relay_door() {
  // Built once, on the first call. A new branch that dispatches another command needs its name in
  // this list too.
  static const FrontDoor door{"send_server_command", "start_server", "stop_server", "restart_server"};
  return door;
}

bool is_player_name(std::string_view name) {
  if (name.empty() || name.size() > 16) return false;
  // The byte must be unsigned, since isalnum is undefined for negative values. The 0x7f test
  // refuses bytes that a locale might count as letters.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_') || c > 0x7f) return false;
  return true;
}

bool has_control_character(std::string_view text) {
  // Unsigned again: as signed values, the bytes of non-ASCII UTF-8 text would be below 0x20 and an
  // accented reason would be refused.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

Result<std::string> player_action_line(std::string_view verb, std::string_view payload) {
  std::string_view rest = payload;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // The website sends the whole console line ("kick Steve griefing"); a bare name is taken too.
  std::string_view head = rest.substr(0, rest.find(' '));
  // The slash is dropped from the head only, for the comparison. A payload of "/Steve" keeps it in
  // `rest` and fails the name check.
  if (!head.empty() && head.front() == '/') head.remove_prefix(1);
  if (ascii_lower(head) == verb) {
    // A payload of just "kick" is all verb: it leaves an empty name, which ends in the invalid
    // name error.
    rest.remove_prefix(rest.find(' ') == std::string_view::npos ? rest.size() : rest.find(' '));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  // For "Steve  griefing " the name is "Steve" and the reason, once trimmed, "griefing". Without a
  // space, substr up to npos takes the whole rest as the name.
  const size_t space = rest.find(' ');
  std::string_view name = rest.substr(0, space);
  std::string_view reason = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
  if (!is_player_name(name)) return err("Invalid player name: " + std::string(name));
  if (has_control_character(reason)) return err("The reason can't contain control characters.");
  std::string line = std::string(verb) + " " + std::string(name);
  if (!reason.empty()) line += " " + std::string(reason);
  return line;
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// co_await; `type` refers into that frame.
Task<CommandOutcome> run_remote_command(App& app, std::string folder, PendingCommand command) {
  const std::string& type = command.type;
  const FrontDoor& door = relay_door();
  const nlohmann::json on_folder = {{"folder", folder}};
  if (type == "console" || type == "kick" || type == "ban") {
    if (!command.payload) co_return failed("Missing command payload");
    std::string line;
    if (type == "console") {
      // The console line is checked as every front end's is, by the binder (no CR, LF or NUL).
      line = *command.payload;
    } else {
      auto built = player_action_line(type, *command.payload);
      if (!built) co_return failed(built.error());
      line = std::move(*built);
    }
    co_return outcome_of(co_await door.call(app, "send_server_command", {{"folder", folder}, {"command", line}}));
  }
  // A stop is marked before it is sent, so that the exit it causes is never taken for a crash; a
  // stop that failed takes the mark back.
  if (type == "stop")
    co_return outcome_of(co_await call_marked_as_remote_stop(app, door, folder, "stop_server", on_folder));
  if (type == "start") co_return outcome_of(co_await door.call(app, "start_server", on_folder));
  if (type == "restart") co_return outcome_of(co_await door.call(app, "restart_server", on_folder));
  if (type == "list_dir") {
    // A missing payload is passed on as an empty path, where read_file and write_file refuse it.
    const std::string path = command.payload.value_or("");
    auto listed = co_await app.runtime().run_blocking([folder, path] { return remote_list_directory(folder, path); });
    if (!listed) co_return failed(listed.error());
    co_return done(json::to_compact(*listed));
  }
  if (type == "read_file") {
    if (!command.payload) co_return failed("Missing file path");
    const std::string path = *command.payload;
    // The data folder's path is captured when the lambda is made, so the work itself doesn't touch
    // `app`.
    auto text = co_await app.runtime().run_blocking(
        [folder, path, own = app.data_dir()] { return remote_read_file(folder, path, own); });
    if (!text) co_return failed(text.error());
    co_return done(std::move(*text));
  }
  if (type == "write_file") {
    if (!command.payload) co_return failed("Missing write_file payload");
    auto w = read_write_file_payload(*command.payload);
    if (!w) co_return failed("Bad write_file payload: " + w.error());
    WriteFilePayload p = std::move(*w);
    co_return outcome_of(
        co_await app.runtime().run_blocking([folder, p] { return remote_write_file(folder, p.path, p.content); }));
  }
  // An unrecognised type still yields an outcome, so it can be acknowledged like the others.
  co_return failed("Unknown command type: " + type);
}

Task<void> ack_remote_command(App& app, std::string token, std::int64_t id, CommandOutcome outcome) {
  (void)co_await shared_http_client().send(
      account_request(app, "POST", "/api/servers", token, ack_body(id, outcome.status, outcome.result)));
}

}  // namespace kw
