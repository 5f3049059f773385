// Fuzz target: the server list ping's reading of the reply (server_ping/ping.h: read_varint,
// read_status_reply and status_counts, the steps the ping reads its socket through).
//
// The input's first byte sets how many bytes each read hands over at most (1 to 16, as a socket
// may split the stream anywhere); the rest is what the server sends after the status request: the
// packet length and id (VarInts), the status text's length (a VarInt) and the text. Checked:
//  - however the stream is split, it reads the same as in one piece;
//  - a whole reply reads as the counts of its status text read alone;
//  - the counts of the text are those of the same text framed afresh with a correct length;
//  - a VarInt never takes more than five bytes, and a written one reads back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server_ping/ping.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "ping_reply: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A stream in memory that hands over at most `chunk` bytes per read, counting what it gave.
struct Stream {
  std::string_view bytes;
  std::size_t chunk;
  std::size_t taken = 0;
  kw::ByteSource source() {
    return [this](char* out, std::size_t size) -> kw::Result<std::size_t> {
      const std::size_t n = std::min({size, chunk, bytes.size() - taken});
      std::memcpy(out, bytes.data() + taken, n);
      taken += n;
      return n;
    };
  }
};

bool same(const kw::Result<kw::PingCounts>& a, const kw::Result<kw::PingCounts>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? *a == *b : a.error() == b.error();
}

std::string describe(const kw::Result<kw::PingCounts>& r) {
  return r.ok() ? "players " + std::to_string(r->players) + " of " + std::to_string(r->max_players) : r.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  Stream split{reply, chunk};
  const auto from_split = kw::read_status_reply(split.source());
  Stream whole{reply, reply.size() + 1};
  const auto from_whole = kw::read_status_reply(whole.source());
  if (!same(from_split, from_whole))
    fail("a split stream reads differently", describe(from_split) + " / " + describe(from_whole));
  if (split.taken != whole.taken) fail("a split stream is read to another length");

  // The three VarInts and the text, framed by hand: what a whole reply must read as.
  std::string_view rest = reply;
  std::int32_t length = -1;
  for (int k = 0; k < 3; ++k) {
    Stream s{rest, 1};
    auto v = kw::read_varint(s.source());
    if (s.taken > 5) fail("a VarInt took more than five bytes");
    if (!v.ok()) break;
    rest.remove_prefix(s.taken);
    if (k == 2) length = *v;
  }
  if (from_whole.ok()) {
    if (length < 0 || static_cast<std::size_t>(length) > rest.size()) fail("a reply read without its whole text");
    const auto counts = kw::status_counts(rest.substr(0, static_cast<std::size_t>(length)));
    if (!same(counts, from_whole)) fail("the reply reads other than its text");
  }

  // The text framed afresh: the rest of the input as a status text.
  if (rest.size() > static_cast<std::size_t>(kw::kMaxStatusBytes)) return 0;
  const auto counts = kw::status_counts(rest);
  std::string framed;
  kw::append_varint(framed, 0);  // packet length, not checked
  kw::append_varint(framed, 0);  // packet id
  kw::append_varint(framed, static_cast<std::int32_t>(rest.size()));
  framed.append(rest);
  Stream again{framed, chunk};
  const auto reread = kw::read_status_reply(again.source());
  if (!same(reread, counts))
    fail("a framed text reads other than the text", describe(reread) + " / " + describe(counts));
  if (again.taken != framed.size()) fail("a framed reply was not read to its end");
  return 0;
}
