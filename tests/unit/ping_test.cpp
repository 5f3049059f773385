// The server list ping: VarInt reading, the request bytes, the game port from server.properties,
// replies from small hostile peers on loopback, and the fake game server.
#include "server_ping/ping.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/command_registry.h"
#include "lib/command.h"
#include "ping_fake_server.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes ints so that a byte such as 0xFF can stand in the braces without a narrowing error where
// char is signed; the cast keeps the low eight bits.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Writes seven bits a byte, lowest group first, with the top bit set while more follow. 25565 is
// 0x63DD: its low seven bits 0x5D become 0xDD, the next 0x47 become 0xC7, and 0x01 ends it. The
// loop tests at its end so that 0 still gives one byte.
std::string varint(int32_t v) {
  std::string s;
  // Unsigned, so the shift brings in zeros and a negative value ends after five bytes: -1 gives FF
  // FF FF FF 0F. A signed -1 would stay -1 at each shift and never reach zero.
  auto u = static_cast<uint32_t>(v);
  do {
    unsigned char b = u & 0x7F;
    u >>= 7;
    if (u) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (u);
  return s;
}

TEST(PingVarInt, ReadsFromAStream) {
  struct Case {
    std::string in;
    // Empty means the read must fail.
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {bytes({0x00}), 0},
      {bytes({0x01}), 1},
      {bytes({0x7F}), 127},
      {bytes({0x80, 0x01}), 128},
      {bytes({0xDD, 0xC7, 0x01}), 25565},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), 2147483647},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x08}), INT32_MIN},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1},                  // bits past 32 are dropped
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), std::nullopt},  // too big
      {bytes({0x80}), std::nullopt},                                // the stream ends inside
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // One thread plays both ends: the few bytes wait in the socket buffer, and closing the writer
    // before the read makes a cut-off number meet the end of the stream instead of blocking.
    ASSERT_EQ(::write(sv[1], c.in.data(), c.in.size()), ssize_t(c.in.size()));
    ::close(sv[1]);
    auto r = read_varint(sv[0]);
    ::close(sv[0]);
    ASSERT_EQ(r.ok(), c.value.has_value()) << ::testing::PrintToString(c.in);
    if (r.ok()) EXPECT_EQ(*r, *c.value);
  }
  // Here the writer stays open with only five bytes sent, each marked as having a follower. The
  // error must come from the fifth byte itself, since a reader asking for a sixth would find
  // neither data nor an end of stream.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string too_big = bytes({0x80, 0x80, 0x80, 0x80, 0x80});
  ASSERT_EQ(::write(sv[1], too_big.data(), too_big.size()), 5);
  auto r = read_varint(sv[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "VarInt too big");
  ::close(sv[0]);
  ::close(sv[1]);
}

// 0x13 is 19, the count of bytes after it: the id 0, the version -1 in five, the address length 9,
// nine address characters, the port and the next state 1. The port is two bytes, high byte first
// (0x63DD), not a VarInt. The status request 01 00 is not part of this result; the peer tests
// check that it follows.
TEST(PingRequest, HandshakeAndStatusRequestBytes) {
  EXPECT_EQ(status_request_bytes("127.0.0.1", 25565),
            bytes({0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09, 0x31, 0x32,
                   0x37, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x31, 0x63, 0xDD, 0x01}));
}

// The first uncommented line with the key wins, so 2 beats the later 3. Zero and 65535 are both
// taken, while a value that is no 16-bit number falls back to 25565. The key is matched by case
// and needs an equals sign.
TEST(PingPort, FromServerProperties) {
  test::TempDir dir;
  EXPECT_EQ(read_game_port(dir.path().string()), 25565);  // no file
  const std::pair<std::string, uint16_t> cases[] = {
      {"server-port=25570\n", 25570},
      {"  server-port = +25571 \r\nmotd=x\n", 25571},
      {"# server-port=1\nserver-port=2\nserver-port=3", 2},
      {"server-port=0", 0},
      {"server-port=065535", 65535},
      {"server-port=abc", 25565},
      {"server-port=70000", 25565},
      {"server-port=65536", 25565},
      {"server-port=", 25565},
      {"server-port=+", 25565},
      {"server-port=-1", 25565},
      {"server-port=25 565", 25565},
      {"server-port=++1", 25565},
      {"Server-Port=1", 25565},
      {"server-port:1", 25565},
      {"motd=a\n", 25565},
      {"server-port=1\n\xff", 25565},  // not UTF-8: the file cannot be read
  };
  for (const auto& [text, port] : cases) {
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before the port is read.
    std::ofstream(dir / "server.properties", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_game_port(dir.path().string()), port) << text;
  }
}

// A one-connection TCP peer on 127.0.0.1 that reads the client's request and answers with the
// given bytes, then closes (or stays silent while the client waits).
class Peer {
 public:
  // `hang`: after the reply, read until the client closes. `drip`: after the reply, send one more
  // byte every 200 ms until the client closes (for a minute at most).
  explicit Peer(std::string reply, bool hang = false, bool drip = false)
      : reply_(std::move(reply)), hang_(hang), drip_(drip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back
    // below.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last: serve() uses the listening socket and port_, and the members declared after
    // thread_ are initialised by now. Listening has already begun, so a client can connect as soon
    // as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket wakes an accept that no client ever answered. It does not
  // touch an accepted connection, so a hanging peer ends only when its client closes.
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    // Joined before the close, so that the descriptor number cannot be reused while serve() still
    // holds it.
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string received() {
    // Blocks until serve() has finished. received_ is written only before that flag is set, so it
    // needs no lock, but a call made while the client stays connected to a hanging peer would not
    // return.
    thread_done_.wait(false);
    return received_;
  }

 private:
  void serve() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      // The extra two bytes are the status request after the handshake. All of it is read before
      // answering, because closing a TCP socket with unread input resets the connection and could
      // cost the client the reply.
      const size_t want = status_request_bytes("127.0.0.1", port_).size() + 2;
      char buf[256];
      while (received_.size() < want) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        received_.append(buf, size_t(n));
      }
      if (!reply_.empty()) {
        // The client may already have hung up, and without this flag a SIGPIPE would end the whole
        // test program.
        [[maybe_unused]] auto n = ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      if (hang_) {
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      // 300 rounds of 200 ms make the minute. A failed send means the client has gone, so dripped_
      // reaches 300 only when the client outlasted the peer.
      for (int i = 0; drip_ && i < 300; ++i) {
        std::this_thread::sleep_for(200ms);
        if (::send(c, " ", 1, MSG_NOSIGNAL) != 1) break;
        dripped_ = i + 1;
      }
      ::close(c);
    }
    thread_done_ = true;
    thread_done_.notify_all();
  }

  std::string reply_;
  bool hang_;
  bool drip_;

 public:
  // Atomic because a test reads it while serve() may still be counting.
  std::atomic<int> dripped_{0};

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
  std::atomic<bool> thread_done_{false};
};

// A status packet: packet length, packet id 0, the text's byte length and the text.
std::string status_packet(const std::string& text) {
  // Both lengths count bytes, not characters. For "[]" the body is 00 02 5B 5D, four bytes, and
  // the packet is 04 00 02 5B 5D.
  std::string body = varint(0) + varint(int32_t(text.size())) + text;
  return varint(int32_t(body.size())) + body;
}

TEST(PingPeers, RepliesAndHostileReplies) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<PingCounts> counts;
  };
  // Valid JSON with missing or unusable counts is still an answer, with zeros in their place;
  // broken JSON or framing is a failure. 4294967299 is 2^32 + 3, so its low 32 bits give 3.
  const Case cases[] = {
      {"counts", status_packet(R"({"players":{"online":3,"max":20}})"), PingCounts{3, 20}},
      {"a full status reply",
       status_packet(R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":50,"online":2,"sample":[)"
                     R"({"name":"Alex","id":"0"}]},"description":{"text":"hi"}})"),
       PingCounts{2, 50}},
      {"a negative and a fractional count", status_packet(R"({"players":{"online":-1,"max":20.0}})"), PingCounts{0, 0}},
      {"no players member", status_packet(R"({"version":{"name":"x"}})"), PingCounts{0, 0}},
      {"players not an object", status_packet(R"({"players":[1,2]})"), PingCounts{0, 0}},
      {"counts that are text", status_packet(R"({"players":{"online":"3","max":null}})"), PingCounts{0, 0}},
      {"a JSON value that is no object", status_packet("[]"), PingCounts{0, 0}},
      {"a count past 32 bits keeps its low bits", status_packet(R"({"players":{"online":4294967299,"max":7}})"),
       PingCounts{3, 7}},
      {"text that is not UTF-8",
       status_packet("{\"description\":\"\xff\xfe\xc3\",\"players\":{\"online\":2,\"max\":9}}"), PingCounts{2, 9}},
      {"packet length and id are not checked", varint(-5) + varint(7) + varint(14) + std::string(R"({"players":{}})"),
       PingCounts{0, 0}},
      {"not JSON", status_packet("hello"), std::nullopt},
      {"JSON followed by more text", status_packet(R"({"players":{}} x)"), std::nullopt},
      {"nesting past the depth limit", status_packet(std::string(200000, '[') + std::string(200000, ']')),
       std::nullopt},
      {"a negative length", varint(10) + varint(0) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), std::nullopt},
      {"a length past the bound", varint(10) + varint(0) + varint(kMaxStatusBytes + 1), std::nullopt},
      {"the largest length, never sent", varint(10) + varint(0) + varint(INT32_MAX), std::nullopt},
      {"a VarInt of six bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), std::nullopt},
      {"a truncated VarInt", varint(10) + bytes({0x80}), std::nullopt},
      {"a truncated text", varint(10) + varint(0) + varint(100) + std::string(10, ' '), std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A peer accepts a single connection, so each case gets its own.
    Peer peer(c.reply);
    auto r = ping_server_list("127.0.0.1", peer.port());
    ASSERT_EQ(r.ok(), c.counts.has_value()) << c.name << (r.ok() ? "" : ": " + r.error());
    if (r.ok()) EXPECT_EQ(*r, *c.counts) << c.name;
    // Checked for failing replies too: the request must be complete whatever comes back.
    EXPECT_EQ(peer.received(), status_request_bytes("127.0.0.1", peer.port()) + bytes({0x01, 0x00})) << c.name;
  }
}

TEST(PingPeers, ASilentServerTimesOutAfterTwoSeconds) {
  // Silence from the start, then silence inside a text announced as 50 bytes of which one arrives.
  // The peer must hang, since its closing would end the read early.
  for (const std::string& reply : {std::string(), varint(100) + varint(0) + varint(50) + "{"}) {
    Peer peer(reply, /*hang=*/true);
    auto start = std::chrono::steady_clock::now();
    auto r = ping_server_list("127.0.0.1", peer.port());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok());
    // The lower bound shows that the ping really waited and did not fail at once for another
    // reason.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);  // one time-out of 2 s, with room for a busy machine
  }
}

// A peer that announces a long reply and then sends a byte now and then, each within the read
// time-out: the exchange still ends at its overall deadline.
TEST(PingPeers, AReplyFedByTheDropEndsAtTheDeadline) {
  // The text length sits exactly at the bound, one below the length refused above, and the extra
  // 10 in the packet length leaves room for the id and the length field.
  Peer peer(varint(kMaxStatusBytes + 10) + varint(0) + varint(kMaxStatusBytes) + "{", false, /*drip=*/true);
  auto r = ping_server_list("127.0.0.1", peer.port());
  EXPECT_FALSE(r.ok());
  // The peer drips for a minute unless the client goes first.
  EXPECT_LT(peer.dripped_.load(), 300);
}

struct PingCommand : ::testing::Test {
  // Declared before app, so the folder is removed only after the app that uses it is gone.
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::string folder = (dir.path() / "server").string();
};

TEST_F(PingCommand, AStoppedServerAnswersOffline) {
  fs::create_directories(folder);
  // The helper closes its socket again, so nothing listens on this port. The peer further down
  // does answer, but not with JSON; both must read as offline, not as a failed command.
  std::ofstream(fs::path(folder) / "server.properties") << "server-port=" << test::free_loopback_port() << "\n";
  auto a = test::call(app, command_registry(), "get_server_ping", {{"folder", folder}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, R"({"online":false,"players":0,"max_players":0})");

  Peer peer(status_packet("not json"));
  std::ofstream(fs::path(folder) / "server.properties") << "server-port=+" << peer.port() << "\n";
  a = test::call(app, command_registry(), "get_server_ping", {{"folder", folder}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, R"({"online":false,"players":0,"max_players":0})");
}

// Pings of servers that never finish their replies hold only a few of the blocking pool's threads:
// a synchronous command still answers while they go on.
TEST_F(PingCommand, HostilePeersNeverTakeTheWholePool) {
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<test::PendingCall> pings(6);
  for (size_t i = 0; i < pings.size(); ++i) {
    // Held by pointer because a Peer cannot be moved: its thread keeps this, and it has atomic
    // members.
    peers.push_back(std::make_unique<Peer>(varint(100) + varint(0) + varint(90) + "{", false, /*drip=*/true));
    const fs::path f = dir.path() / ("s" + std::to_string(i));
    fs::create_directories(f);
    std::ofstream(f / "server.properties") << "server-port=" << peers.back()->port() << "\n";
    CommandRequest req;
    req.name = "get_server_ping";
    req.args = {{"folder", f.string()}};
    req.answer = pings[i].channel();
    // Dispatched without waiting, so that all six pings are pending when the next command is
    // called.
    dispatch(app, command_registry(), std::move(req));
  }
  auto known = test::call(app, command_registry(), "get_known_servers");
  EXPECT_TRUE(known.ok) << known.payload;
  for (auto& p : pings) {
    // A generous limit, as pings beyond the few that run at once have to wait their turn.
    auto a = p.wait(std::chrono::seconds(60));
    ASSERT_TRUE(a && a->ok);
    EXPECT_EQ(a->payload, R"({"online":false,"players":0,"max_players":0})");
  }
}

TEST_F(PingCommand, TheFakeGameServer) {
  ASSERT_TRUE(fs::exists(test::FakeServerProcess::jar())) << "build the target fake_server_jar";
  // The two names give the 2 players expected below; the 20 comes from the server.properties the
  // constructor writes.
  test::FakeServerProcess server(folder, test::free_loopback_port(), "players=Alex,Steve\n");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.wait_ready()) << server.console();
  // Several at once, as the All Servers page asks.
  std::vector<test::PendingCall> calls(4);
  for (auto& p : calls) {
    CommandRequest req;
    req.name = "get_server_ping";
    req.args = {{"folder", folder}};
    req.answer = p.channel();
    dispatch(app, command_registry(), std::move(req));
  }
  for (auto& p : calls) {
    auto a = p.wait();
    ASSERT_TRUE(a && a->ok);
    EXPECT_EQ(a->payload, R"({"online":true,"players":2,"max_players":20})");
  }
  server.send_line("fake join Ben");
  // The server handles the line in its own time, so the count is polled up to 50 times, 100 ms
  // apart. The return is the passing way out.
  for (int i = 0; i < 50; ++i) {
    auto a = test::call(app, command_registry(), "get_server_ping", {{"folder", folder}});
    if (a.payload == R"({"online":true,"players":3,"max_players":20})") return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the third player never showed";
}

}  // namespace
}  // namespace kw
