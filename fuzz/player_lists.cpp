// Fuzz target: the readers of the game server's player-list files (records/player_lists.h and
// player_lists/player_lists.h): whitelist.json, ops.json and banned-players.json.
//
// The input is a file's bytes. Each text-level reader reads it; then the same bytes are written as
// the three files of one temporary server folder (kept for the whole run) and read by the
// commands' file readers. Checked:
//  - the file readers give what the text readers give for UTF-8 bytes, and nothing otherwise;
//  - the entries read are written back as a JSON array (the game's own file form) and read back
//    as the same entries, and each entry read alone as an element gives itself.
// (The game's banned-ips.json has no reader in this program.)
#include "player_lists/player_lists.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.h"
#include "records/json.h"
#include "unit/support/temp_dir.h"

namespace {

[[noreturn]] void fail(const char* type, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "player_lists: %s: %s\n%.*s\n", type, what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const kw::test::TempDir& folder() {
  static const kw::test::TempDir dir;
  return dir;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("setup", "cannot write the list file", path.string());
}

template <class T>
void check(const std::vector<T>& from_text, const kw::Result<std::vector<T>>& read, bool utf8,
           std::vector<T> (*reader)(std::string_view), const char* type) {
  // The inputs are far below the list size limit: the file is always read.
  if (!read.ok()) fail(type, "the file could not be read", read.error());
  const std::vector<T>& from_file = *read;
  if (utf8 ? from_file != from_text : !from_file.empty()) fail(type, "file and text readers disagree");
  const std::string written = kw::json::to_compact(from_text);
  if (reader(written) != from_text) fail(type, "entries written back read differently", written);
  for (const T& e : from_text) {
    auto one = kw::json::from_value<T>(kw::json::to_value(e));
    if (!one.ok() || !(*one == e)) fail(type, "an entry does not read back alone", kw::json::to_compact(e));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whitelist = kw::whitelist_entries_from_text(bytes);
  const auto ops = kw::op_entries_from_text(bytes);
  const auto banned = kw::banned_player_entries_from_text(bytes);

  const std::filesystem::path dir = folder().path();
  write_file(dir / kw::kWhitelistFileName, bytes);
  write_file(dir / kw::kOpsFileName, bytes);
  write_file(dir / kw::kBannedPlayersFileName, bytes);
  const bool utf8 = kw::is_valid_utf8(bytes);
  check(whitelist, kw::read_whitelist(dir.string()), utf8, &kw::whitelist_entries_from_text, "whitelist");
  check(ops, kw::read_ops(dir.string()), utf8, &kw::op_entries_from_text, "ops");
  check(banned, kw::read_banned_players(dir.string()), utf8, &kw::banned_player_entries_from_text, "banned-players");
  return 0;
}
