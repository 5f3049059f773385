#pragma once
// The server list ping: the status query of the game's network protocol, asking a Minecraft Java
// Edition server on this PC how many players are online and how many it admits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

struct PingCounts {
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  bool operator==(const PingCounts&) const = default;
};

// The port pinged when server.properties gives none that reads as a port.
inline constexpr std::uint16_t kDefaultGamePort = 25565;
// Read and write time-out of the ping's connection.
inline constexpr std::chrono::seconds kPingIoTimeout{2};
// The longest one whole exchange may take once connected, however the peer spaces its bytes.
inline constexpr std::chrono::seconds kPingDeadline{5};
// The most exchanges made at once (each holds a thread of the blocking pool while it waits). A
// caller that asks about a port already being pinged shares that exchange's answer.
inline constexpr std::size_t kMaxPingsInFlight = 2;
// The largest status text accepted: the protocol's largest packet (a three-byte VarInt length).
// A longer announced length fails the ping before anything is allocated for it.
inline constexpr std::int32_t kMaxStatusBytes = (1 << 21) - 1;

// `get_server_ping`: pings 127.0.0.1 at the folder's game port on the blocking pool. Every
// failure answers online false with 0 of 0 players; never fails. Callers asking about one port at
// the same time share one exchange; a caller that finds kMaxPingsInFlight exchanges going on waits
// for one to end (without holding a thread), and answers offline if none ends in time.
Task<ServerPing> get_server_ping(App& app, std::string folder);

// The game port of a server folder: "server-port" of its server.properties when it reads as a
// port (an optional "+" and decimal digits only, at most 65535), else 25565.
std::uint16_t read_game_port(const std::string& folder);

// The exchange itself, blocking: connect, handshake, status request, status reply. The counts, or
// the error that ended it. The connection is closed in every case.
Result<PingCounts> ping_server_list(const std::string& host, std::uint16_t port);

// ---- Reading the reply
// Pure steps over a source of bytes: the exchange reads a socket through them, and a test can read
// bytes in memory the same way.

// Reads up to `size` bytes into `out`: how many were read (0 only at the end of the stream), or the
// read's error.
using ByteSource = std::function<Result<std::size_t>(char* out, std::size_t size)>;

// One VarInt read byte by byte: at most five bytes, bits past 32 falling away.
Result<std::int32_t> read_varint(const ByteSource& source);
// The same from a connected socket.
Result<std::int32_t> read_varint(int fd);
// Appends `value` as a VarInt (negative values take five bytes).
void append_varint(std::string& out, std::int32_t value);

// Everything the exchange reads after its request: the packet length and packet id (VarInts, not
// checked), the status text's length (a VarInt, 0 to kMaxStatusBytes) and that many bytes of text,
// read through status_counts.
Result<PingCounts> read_status_reply(const ByteSource& source);

// The counts of a status text: the bytes decoded leniently (ill-formed UTF-8 becoming U+FFFD) and
// read as JSON (the reader's own message when they are not); "online" and "max" of its "players"
// object, each 0 when absent or not a non-negative integer.
Result<PingCounts> status_counts(std::string_view raw);

// The handshake and status request as sent (length-prefixed packets).
std::string status_request_bytes(std::string_view host, std::uint16_t port);

}  // namespace kw
