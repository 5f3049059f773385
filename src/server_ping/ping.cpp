#include "server_ping/ping.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "lib/app.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "server_files/properties.h"

namespace kw {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<int> connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0)
    return err(std::string("could not resolve ") + host + ": " + ::gai_strerror(rc));
  std::string last = "no address for " + host;
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = errno_text("socket");
      continue;
    }
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      ::freeaddrinfo(list);
      return fd;
    }
    last = errno_text("connect");
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return err(std::move(last));
}

Status set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kPingIoTimeout.count();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) return err(errno_text("read time-out"));
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) return err(errno_text("write time-out"));
  return ok();
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno == EAGAIN || errno == EWOULDBLOCK ? "write timed out" : errno_text("write"));
    if (n == 0) return err("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Reads up to `size` bytes; 0 only at the end of the stream. Waits no longer than the exchange's
// overall deadline: a peer that sends a byte now and then gets no more time than a silent one.
Result<std::size_t> read_some(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return err("read timed out");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kPingIoTimeout.count() * 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return err(errno_text("poll"));
    if (ready == 0) return err("read timed out");
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return err("read timed out");
    return err(errno_text("read"));
  }
}

std::uint32_t count_of(const json::Value& players, const char* key) {
  if (!players.is_object()) return 0;
  auto it = players.find(key);
  if (it == players.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

}  // namespace

void append_varint(std::string& out, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  do {
    auto b = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
}

std::string status_request_bytes(std::string_view host, std::uint16_t port) {
  std::string body;
  body.push_back('\x00');   // packet id: handshake
  append_varint(body, -1);  // protocol version: any
  append_varint(body, static_cast<std::int32_t>(host.size()));
  body.append(host);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  append_varint(body, 1);  // next state: status
  std::string out;
  append_varint(out, static_cast<std::int32_t>(body.size()));
  out += body;
  return out;
}

Result<std::int32_t> read_varint(const ByteSource& source) {
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    char byte;
    auto n = source(&byte, 1);
    if (!n.ok()) return std::move(n).take_error();
    if (*n == 0) return err("end of stream inside a VarInt");
    const auto b = static_cast<unsigned char>(byte);
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);  // bits past 32 fall away
    if (!(b & 0x80)) return static_cast<std::int32_t>(value);
  }
  return err("VarInt too big");
}

Result<std::int32_t> read_varint(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kPingDeadline;
  return read_varint([fd, deadline](char* out, std::size_t size) { return read_some(fd, out, size, deadline); });
}

Result<PingCounts> read_status_reply(const ByteSource& source) {
  for (int k = 0; k < 2; ++k) {  // packet length and packet id, not checked
    auto v = read_varint(source);
    if (!v.ok()) return std::move(v).take_error();
  }
  auto length = read_varint(source);
  if (!length.ok()) return std::move(length).take_error();
  if (*length < 0) return err("negative status length");
  if (*length > kMaxStatusBytes) return err("status reply too long");

  // Grown as the bytes arrive, so that a peer announcing much and sending little costs little.
  constexpr std::size_t kChunk = 64 << 10;
  const auto want = static_cast<std::size_t>(*length);
  std::string raw;
  while (raw.size() < want) {
    const std::size_t got = raw.size();
    raw.resize(std::min(want, got + kChunk));
    auto n = source(raw.data() + got, raw.size() - got);
    if (!n.ok()) return std::move(n).take_error();
    if (*n == 0) return err("end of stream inside the status reply");
    raw.resize(got + *n);
  }
  return status_counts(raw);
}

Result<PingCounts> status_counts(std::string_view raw) {
  auto parsed = json::parse(decode_utf8_lenient(raw));
  if (!parsed.ok()) return err(parsed.error());  // invalid data: the parser's own message
  const json::Value& status = *parsed;
  PingCounts counts;
  if (status.is_object()) {
    auto players = status.find("players");
    if (players != status.end()) {
      counts.players = count_of(*players, "online");
      counts.max_players = count_of(*players, "max");
    }
  }
  return counts;
}

Result<PingCounts> ping_server_list(const std::string& host, std::uint16_t port) {
  auto fd = connect_tcp(host, port);
  if (!fd.ok()) return std::move(fd).take_error();
  Socket sock(*fd);
  if (auto s = set_timeouts(sock.fd()); !s.ok()) return std::move(s).take_error();

  if (auto s = send_all(sock.fd(), status_request_bytes(host, port)); !s.ok()) return std::move(s).take_error();
  if (auto s = send_all(sock.fd(), std::string_view("\x01\x00", 2)); !s.ok()) return std::move(s).take_error();

  const int fd_in = sock.fd();
  const auto deadline = std::chrono::steady_clock::now() + kPingDeadline;
  return read_status_reply(
      [fd_in, deadline](char* out, std::size_t size) { return read_some(fd_in, out, size, deadline); });
}

std::uint16_t read_game_port(const std::string& folder) {
  auto value = read_server_property(folder, "server-port");
  auto port = value ? parse_port_value(*value) : std::nullopt;
  return port.value_or(kDefaultGamePort);
}

namespace {

// One exchange with a port, shared by every caller that asks while it goes on.
struct PingFlight {
  bool finished = false;
  std::optional<PingCounts> counts;
};

// The exchanges in flight, by port: together they never hold more than kMaxPingsInFlight threads of
// the blocking pool, and a port is pinged once at a time however many callers ask.
struct PingsInFlight {
  std::mutex mu;
  std::map<std::uint16_t, std::shared_ptr<PingFlight>> by_port;
};
PingsInFlight& pings_in_flight() {
  static auto* p = new PingsInFlight;  // lives as long as the process
  return *p;
}

constexpr auto kPingPollInterval = std::chrono::milliseconds(20);

}  // namespace

Task<ServerPing> get_server_ping(App& app, std::string folder) {
  ServerPing reply;
  try {
    const std::uint16_t port = read_game_port(folder);
    PingsInFlight& inflight = pings_in_flight();
    std::shared_ptr<PingFlight> flight;
    bool own = false;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // A caller that finds no free slot waits for one (without holding a thread), at most as long as
    // an exchange may take; then it answers offline, as for any failed ping.
    const auto give_up = std::chrono::steady_clock::now() + kPingDeadline + kPingIoTimeout;
    for (;;) {
      {
        std::lock_guard lock(inflight.mu);
        if (auto it = inflight.by_port.find(port); it != inflight.by_port.end()) {
          flight = it->second;
        } else if (inflight.by_port.size() < kMaxPingsInFlight) {
          flight = std::make_shared<PingFlight>();
          inflight.by_port.emplace(port, flight);
          own = true;
        }
      }
      if (flight || std::chrono::steady_clock::now() >= give_up) break;
      pause.expires_after(kPingPollInterval);
      co_await pause.async_wait(asio::use_awaitable);
    }
    if (!flight) co_return reply;

    std::optional<PingCounts> counts;
    if (own) {
      auto job = [port]() -> std::optional<PingCounts> {
        auto r = ping_server_list("127.0.0.1", port);
        if (!r.ok()) return std::nullopt;  // the cause is of no use to the caller
        return *r;
      };
      try {
        counts = co_await app.runtime().run_blocking(std::move(job));
      } catch (...) {
        // a failed blocking task answers like any other failure
      }
      std::lock_guard lock(inflight.mu);
      flight->counts = counts;
      flight->finished = true;
      inflight.by_port.erase(port);
    } else {
      // Another caller's exchange with the same port: its answer is this one's.
      for (;;) {
        {
          std::lock_guard lock(inflight.mu);
          if (flight->finished) {
            counts = flight->counts;
            break;
          }
        }
        pause.expires_after(kPingPollInterval);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    if (counts) {
      reply.online = true;
      reply.players = counts->players;
      reply.max_players = counts->max_players;
    }
  } catch (...) {
    // a failure of the wait answers offline like any other
  }
  co_return reply;
}

}  // namespace kw
