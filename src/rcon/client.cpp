// The RCON client: one short-lived connection per command, serialised per port.
//
// Packet (all integers little-endian): int32 length (bytes that follow: body + 10), int32 request
// id, int32 type, body, two zero bytes. One attempt sends, in order: the login (id 1, type 3, the
// password), the command (id 2, type 2), a 3 ms pause, and an empty command (id 3, type 2). The
// server answers in order, so the answer to id 3 comes after every packet of the command's reply:
// everything before it is the reply; it is dropped.
#include <algorithm>
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <map>
#include <tuple>
#include <variant>

#include "lib/files.h"
#include "lib/utf8.h"
#include "rcon/rcon.h"

namespace kw {

namespace {

using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr int32_t kTypeLogin = 3;
constexpr int32_t kTypeCommand = 2;
constexpr int32_t kTypeLoginResponse = 2;
constexpr int32_t kLoginId = 1;
constexpr int32_t kCommandId = 2;
constexpr int32_t kEndMarkerId = 3;

const std::string kConnectFailed = "RCON connect failed: ";
const std::string kCommandFailed = "RCON command failed: ";
const std::string kAuthFailed = "RCON authentication failed";

void put_i32(std::string& out, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t get_i32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::string encode_packet(int32_t id, int32_t type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 14);
  put_i32(out, static_cast<int32_t>(body.size() + 10));
  put_i32(out, id);
  put_i32(out, type);
  out.append(body);
  out.append(2, '\0');
  return out;
}

// The cause text of a socket failure.
std::string cause_of(const error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// One connection: the socket, the timer that bounds each wait, and the time-outs.
struct Connection {
  tcp::socket socket;
  asio::steady_timer timer;
  RconTimeouts timeouts;
  std::chrono::steady_clock::time_point deadline;
  bool command_sent = false;
  bool closed_by_server = false;  // the last failure was the server's closing the connection

  Connection(const asio::any_io_executor& ex, RconTimeouts t, std::chrono::steady_clock::time_point d)
      : socket(ex), timer(ex), timeouts(t), deadline(d) {}

  // Arms the timer for one wait: `wait` from now, never past the command's deadline.
  void arm(std::chrono::milliseconds wait) {
    timer.expires_at(std::min(deadline, std::chrono::steady_clock::now() + wait));
  }

  // Runs one socket operation against the timer's current deadline. Answers the error (the
  // time-out as "timed out") or none, and the bytes transferred.
  template <class Op>
  Task<std::pair<std::optional<std::string>, size_t>> bounded(Op op) {
    auto r = co_await (std::move(op) || timer.async_wait(use_tuple));
    if (r.index() == 1) co_return std::make_pair(std::optional<std::string>("timed out"), size_t{0});
    auto [ec, n] = std::get<0>(r);
    closed_by_server = ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
    if (ec) co_return std::make_pair(std::optional<std::string>(cause_of(ec)), n);
    co_return std::make_pair(std::optional<std::string>(), n);
  }

  Task<std::optional<std::string>> connect(uint16_t port) {
    arm(timeouts.connect);
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    auto r = co_await (socket.async_connect(ep, use_tuple) || timer.async_wait(use_tuple));
    if (r.index() == 1) co_return std::optional<std::string>("timed out");
    auto [ec] = std::get<0>(r);
    if (ec) co_return cause_of(ec);
    co_return std::nullopt;
  }

  // Writes the whole packet within `wait`; `sent` is set once any byte of it was taken by the socket.
  Task<std::optional<std::string>> write(const std::string& packet, bool* sent, std::chrono::milliseconds wait) {
    arm(wait);
    auto [error, n] = co_await bounded(asio::async_write(socket, asio::buffer(packet), use_tuple));
    if (sent && n > 0) *sent = true;
    if (error) co_return error;
    if (n < packet.size()) co_return std::optional<std::string>("write zero");
    co_return std::nullopt;
  }

  // Reads one whole packet within `wait`: its head, then the rest the head announces.
  Task<std::optional<std::string>> read(RconPacket& out, std::chrono::milliseconds wait) {
    arm(wait);
    std::string bytes(kRconPacketHeadBytes, '\0');
    auto [error, n] = co_await bounded(asio::async_read(socket, asio::buffer(bytes), use_tuple));
    if (error) co_return error;
    RconPacketRead r = read_rcon_packet(bytes, out);
    if (r.outcome == RconPacketRead::Outcome::Invalid) co_return std::move(r.error);
    if (r.outcome == RconPacketRead::Outcome::NeedMore) {
      bytes.resize(r.size);
      auto [error2, n2] = co_await bounded(asio::async_read(
          socket, asio::buffer(bytes.data() + kRconPacketHeadBytes, r.size - kRconPacketHeadBytes), use_tuple));
      if (error2) co_return error2;
      r = read_rcon_packet(bytes, out);
    }
    if (r.outcome != RconPacketRead::Outcome::Packet) co_return std::move(r.error);
    co_return std::nullopt;
  }
};

}  // namespace

Task<RconAttempt> rcon_execute(uint16_t port, std::string password, std::string command, RconTimeouts timeouts) {
  return rcon_execute(port, std::move(password), std::move(command), timeouts,
                      std::chrono::steady_clock::now() + timeouts.overall);
}

Task<RconAttempt> rcon_execute(uint16_t port, std::string password, std::string command, RconTimeouts timeouts,
                               std::chrono::steady_clock::time_point deadline) {
  Connection c(co_await asio::this_coro::executor, timeouts, deadline);

  if (auto e = co_await c.connect(port)) co_return RconAttempt{err(kConnectFailed + *e), false};

  // Log in: skip packets of other types until the login response.
  if (auto e = co_await c.write(encode_packet(kLoginId, kTypeLogin, password), nullptr, timeouts.login))
    co_return RconAttempt{err(kConnectFailed + *e), false};
  RconReplyReader reader;
  for (;;) {
    RconPacket p;
    if (auto e = co_await c.read(p, timeouts.login)) co_return RconAttempt{err(kConnectFailed + *e), false};
    const RconReplyReader::Step step = reader.take(std::move(p));
    if (step == RconReplyReader::Step::Refused) co_return RconAttempt{err(kAuthFailed), false};
    if (step == RconReplyReader::Step::LoggedIn) break;
  }

  if (command.size() > kMaxRconCommandBytes)
    co_return RconAttempt{err(kCommandFailed + "command exceeds the maximum length"), false};

  if (auto e = co_await c.write(encode_packet(kCommandId, kTypeCommand, command), &c.command_sent, timeouts.read))
    co_return RconAttempt{err(kCommandFailed + *e), c.command_sent};

  // A short pause before the end marker, as the game's RCON clients make.
  c.timer.expires_after(std::chrono::milliseconds(3));
  co_await c.timer.async_wait(use_tuple);

  if (auto e = co_await c.write(encode_packet(kEndMarkerId, kTypeCommand, ""), nullptr, timeouts.read))
    co_return RconAttempt{err(kCommandFailed + *e), true, c.closed_by_server};

  for (;;) {
    RconPacket p;
    if (auto e = co_await c.read(p, timeouts.read))
      co_return RconAttempt{err(kCommandFailed + *e), true, c.closed_by_server};
    const RconReplyReader::Step step = reader.take(std::move(p));
    if (step == RconReplyReader::Step::Done) break;
    if (step == RconReplyReader::Step::TooLarge)
      co_return RconAttempt{err(kCommandFailed + "reply exceeds " + std::to_string(kMaxRconReplyBytes >> 20) + " MB"),
                            true};
  }
  error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_both, ignored);
  c.socket.close(ignored);
  co_return RconAttempt{reader.reply(), true};
}

// ---- reading what comes back

RconPacketRead read_rcon_packet(std::string_view bytes, RconPacket& out) {
  RconPacketRead r;
  if (bytes.size() < kRconPacketHeadBytes) {
    r.size = kRconPacketHeadBytes;
    return r;
  }
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  const int32_t length = get_i32(head);
  if (length < 10 || length > kMaxRconPacketLength) {
    r.outcome = RconPacketRead::Outcome::Invalid;
    r.error = "invalid packet length " + std::to_string(length);
    return r;
  }
  // The length counts what follows it: id, type, body and the two terminator bytes.
  const size_t size = 4 + static_cast<size_t>(length);
  if (bytes.size() < size) {
    r.size = size;
    return r;
  }
  out.id = get_i32(head + 4);
  out.type = get_i32(head + 8);
  out.body.assign(bytes.data() + kRconPacketHeadBytes, size - kRconPacketHeadBytes - 2);
  r.outcome = RconPacketRead::Outcome::Packet;
  r.size = size;
  return r;
}

RconReplyReader::Step RconReplyReader::take(RconPacket packet) {
  if (!logged_in_) {
    if (packet.type != kTypeLoginResponse) return Step::Continue;
    if (packet.id < 0) return Step::Refused;
    logged_in_ = true;
    return Step::LoggedIn;
  }
  if (packet.id == kEndMarkerId) return Step::Done;
  if (raw_.size() + packet.body.size() > kMaxRconReplyBytes) return Step::TooLarge;
  raw_ += packet.body;
  return Step::Continue;
}

std::string RconReplyReader::reply() const { return decode_utf8_lenient(raw_); }

Task<Result<std::string>> run_rcon_command(uint16_t port, std::string password, std::string command,
                                           RconTimeouts timeouts) {
  RconAttempt attempt = co_await run_rcon_command_attempt(port, std::move(password), std::move(command), timeouts);
  co_return std::move(attempt.reply);
}

Task<RconAttempt> run_rcon_command_attempt(uint16_t port, std::string password, std::string command,
                                           RconTimeouts timeouts) {
  try {
    std::shared_ptr<AsyncLock> lock = rcon_port_lock(port);
    AsyncLock::Guard held = co_await lock->lock();
    const auto deadline = std::chrono::steady_clock::now() + timeouts.overall;
    RconAttempt first = co_await rcon_execute(port, password, command, timeouts, deadline);
    // A second attempt only when the command cannot have reached the server, and never after a
    // refused password.
    if (first.reply.ok() || first.command_sent ||
        first.reply.error().find("authentication failed") != std::string::npos)
      co_return first;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await pause.async_wait(use_tuple);
    co_return co_await rcon_execute(port, password, command, timeouts, deadline);
  } catch (const std::exception& e) {
    co_return RconAttempt{err(kCommandFailed + e.what())};
  }
}

// ---- the per-port locks

std::shared_ptr<AsyncLock> rcon_port_lock(uint16_t port) {
  static std::mutex table_mutex;
  static auto* table = new std::map<uint16_t, std::shared_ptr<AsyncLock>>();  // lives as long as the process
  std::lock_guard l(table_mutex);
  auto& slot = (*table)[port];
  if (!slot) slot = std::make_shared<AsyncLock>();
  return slot;
}

}  // namespace kw
