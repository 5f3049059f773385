// Fuzz target: the RCON client's reading of what a server sends back (rcon/rcon.h:
// read_rcon_packet and RconReplyReader, the steps the client's socket code reads through).
//
// The input is the byte stream a server sends on one connection: packets (int32 length, id, type,
// body, two terminator bytes) answering the login, then the command and the end marker. It is
// read packet by packet, as the client reads it, until the password is refused, the reply is
// whole, a length is refused or the bytes run out. Checked:
//  - a packet takes at least 14 bytes and no more than there are; its body is what lies between
//    its head and its two last bytes; a refused length says so; a reply past its size limit ends
//    the reading;
//  - "more bytes needed" asks for more than there are, the head first;
//  - the same stream given a byte at a time (as a socket may hand it over) reads the same way;
//  - the reply is UTF-8, and the reply's bytes themselves when they already were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/utf8.h"
#include "rcon/rcon.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "rcon_reply: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Outcome {
  enum class End { EarlyEof, Invalid, Refused, Done, TooLarge } end = End::EarlyEof;
  std::string reply;
  std::string raw;  // the reply's bytes before decoding
  std::string error;
  std::size_t packets = 0;
  bool operator==(const Outcome&) const = default;
};

// Hands one packet to the reply reader; true when the reading has ended. `checked`: the order of
// the reader's steps is checked as well (once is enough: the trickled reading must agree).
bool take_packet(kw::RconReplyReader& reader, kw::RconPacket p, Outcome& out, bool& logged_in, bool checked) {
  const std::string body = p.body;
  const std::int32_t id = p.id;
  switch (reader.take(std::move(p))) {
    case kw::RconReplyReader::Step::Refused: out.end = Outcome::End::Refused; return true;
    case kw::RconReplyReader::Step::LoggedIn:
      if (checked && logged_in) fail("logged in twice");
      logged_in = true;
      return false;
    case kw::RconReplyReader::Step::Done:
      if (checked && (!logged_in || id != 3)) fail("done before the login or without the end marker");
      out.end = Outcome::End::Done;
      out.reply = reader.reply();
      return true;
    case kw::RconReplyReader::Step::Continue:
      if (logged_in) out.raw += body;
      return false;
    case kw::RconReplyReader::Step::TooLarge: out.end = Outcome::End::TooLarge; return true;
  }
  return false;
}

// Reads the stream as the client does, packet by packet.
Outcome read_stream(std::string_view bytes) {
  Outcome out;
  kw::RconReplyReader reader;
  bool logged_in = false;
  for (;;) {
    kw::RconPacket p;
    const kw::RconPacketRead r = kw::read_rcon_packet(bytes, p);
    if (r.outcome == kw::RconPacketRead::Outcome::NeedMore) {
      if (r.size <= bytes.size()) fail("asks for bytes it already has");
      if (bytes.size() < kw::kRconPacketHeadBytes ? r.size != kw::kRconPacketHeadBytes : r.size < 14)
        fail("asks for the wrong number of bytes");
      out.end = Outcome::End::EarlyEof;
      return out;
    }
    if (r.outcome == kw::RconPacketRead::Outcome::Invalid) {
      if (!r.error.starts_with("invalid packet length ")) fail("refused length without its message", r.error);
      out.end = Outcome::End::Invalid;
      out.error = r.error;
      return out;
    }
    if (r.size < 14 || r.size > bytes.size()) fail("packet size out of bounds");
    if (p.body != bytes.substr(kw::kRconPacketHeadBytes, r.size - 14)) fail("body is not the packet's middle");
    bytes.remove_prefix(r.size);
    ++out.packets;
    if (take_packet(reader, std::move(p), out, logged_in, true)) return out;
  }
}

// The same, with the bytes arriving one at a time: each packet is read once all it asked for is in.
Outcome read_trickled(std::string_view all) {
  Outcome out;
  kw::RconReplyReader reader;
  std::size_t start = 0;  // of the packet being gathered
  std::size_t have = 0;   // bytes of it that arrived
  bool logged_in = false;
  while (true) {
    kw::RconPacket p;
    const kw::RconPacketRead r = kw::read_rcon_packet(all.substr(start, have), p);
    if (r.outcome == kw::RconPacketRead::Outcome::Invalid) {
      out.end = Outcome::End::Invalid;
      out.error = r.error;
      return out;
    }
    if (r.outcome == kw::RconPacketRead::Outcome::NeedMore) {
      if (start + have == all.size()) return out;  // early end of the stream
      ++have;
      continue;
    }
    if (r.size != have) fail("a trickled packet took other than what it asked for");
    start += have;
    have = 0;
    ++out.packets;
    if (take_packet(reader, std::move(p), out, logged_in, false)) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome whole = read_stream(bytes);
  if (whole.end == Outcome::End::Done) {
    if (!kw::is_valid_utf8(whole.reply)) fail("reply is not UTF-8", whole.reply);
    if (kw::is_valid_utf8(whole.raw) && whole.reply != whole.raw) fail("UTF-8 reply changed in decoding", whole.raw);
  }
  // Byte by byte costs a pass per byte: only for the short inputs most packets fit in.
  if (size <= 512 && !(read_trickled(bytes) == whole)) fail("trickled bytes read differently");
  return 0;
}
