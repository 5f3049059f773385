// Fuzz target: what the vendor's website sends back to the relay (command_relay/protocol.h,
// remote_commands.h, status_report.h).
//
// The input is one reply body. It is read as a batch reply, a single report's reply and a
// write_file payload; a reply that reads has every command's payload turned into the kick and ban
// console lines, and the whole input is also read as the game's answer to "list". Checked:
//  - a kick or ban line is built only as "{verb} {name}" or "{verb} {name} {reason}", with a name of
//    1 to 16 ASCII letters, digits or underscores and a reason without control characters, so no
//    line break or second command ever reaches the console;
//  - the player list's names are never empty and never start or end with an ASCII blank.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_relay/protocol.h"
#include "command_relay/remote_commands.h"
#include "command_relay/status_report.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "relay_replies: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_line(std::string_view verb, std::string_view payload) {
  auto line = kw::player_action_line(verb, payload);
  if (!line) return;
  std::string_view l = *line;
  if (!l.starts_with(verb) || l.size() <= verb.size() + 1 || l[verb.size()] != ' ') fail("no verb and name", l);
  std::string_view rest = l.substr(verb.size() + 1);
  const size_t space = rest.find(' ');
  std::string_view name = rest.substr(0, space);
  if (name.empty() || name.size() > 16) fail("name length", l);
  for (unsigned char c : name)
    if (!name_char(c)) fail("name character", l);
  for (unsigned char c : l)
    if (c < 0x20 || c == 0x7f) fail("control character", l);
}

void check_commands(const std::vector<kw::PendingCommand>& commands) {
  for (const auto& c : commands) {
    if (!c.payload) continue;
    check_line("kick", *c.payload);
    check_line("ban", *c.payload);
    (void)kw::read_write_file_payload(*c.payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto batch = kw::read_batch_response(text))
    for (const auto& item : batch->results) check_commands(item.commands);
  if (auto single = kw::read_report_status_response(text)) check_commands(single->commands);
  (void)kw::read_write_file_payload(text);
  check_line("kick", text);
  check_line("ban", text);
  for (const auto& name : kw::parse_player_list(text).names)
    if (name.empty() || name.front() == ' ' || name.back() == ' ') fail("player name", name);
  return 0;
}
