// The RCON client against small scripted peers on loopback (what goes on the wire, split and
// hostile replies, hung servers, the retry rule, per-port serialisation) and against the fake game
// server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/utf8.h"
#include "rcon/rcon.h"
#include "rcon_test_support.h"
#include "support/wait.h"

namespace kw {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::PeerConn;
using test::PeerPacket;

// The tests of time-outs make short only the wait they are about; every other wait of theirs is
// one no machine, however busy, comes near. The rest keep the program's own time-outs.
constexpr std::chrono::milliseconds kNever = std::chrono::minutes(10);
constexpr RconTimeouts kPatient{kNever, kNever, kNever, kNever};
constexpr RconTimeouts only(std::chrono::milliseconds RconTimeouts::*wait, std::chrono::milliseconds t) {
  RconTimeouts out = kPatient;
  out.*wait = t;
  return out;
}

// A gate a peer's script waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::call_once(once_, [this] { opened_.set_value(); });
  }
  void wait() { shut_.wait(); }
  // Opens the gate when it goes: declared after every peer and call that waits at the gate, so that
  // a test ending early never leaves them waiting.
  struct OpenAtExit {
    Gate& gate;
    ~OpenAtExit() { gate.open(); }
  };

 private:
  std::promise<void> opened_;
  std::shared_future<void> shut_ = opened_.get_future().share();
  std::once_flag once_;
};

// Answers the login like the game: type 2 with the request id, or -1 for a wrong password.
bool login(PeerConn& c, const std::string& password = "pw") {
  auto p = c.read();
  if (!p) return false;
  c.send(p->body == password ? p->id : -1, 2, "");
  return p->body == password;
}

// Reads the command and the end marker; answers the marker with an id-3 packet.
std::optional<std::string> read_command(PeerConn& c) {
  auto cmd = c.read();
  auto marker = c.read();
  if (!cmd || !marker) return std::nullopt;
  return cmd->body;
}

struct RconClient : ::testing::Test {
  test::IoThreads io{3};
  Result<std::string> run(uint16_t port, std::string password, std::string command, RconTimeouts t = {}) {
    return io.run(run_rcon_command(port, std::move(password), std::move(command), t));
  }
};

TEST_F(RconClient, WireExchangeAndReplyJoinedFromSplitPackets) {
  std::vector<PeerPacket> seen;
  std::mutex seen_mu;
  Peer peer([&](PeerConn& c) {
    auto login_packet = c.read();
    c.send(7, 0, "ignored before the login response");
    c.send(1, 2, "");
    auto cmd = c.read();
    auto marker = c.read();
    {
      std::lock_guard l(seen_mu);
      for (auto* p : {&login_packet, &cmd, &marker})
        if (*p) seen.push_back(**p);
    }
    // "é" (C3 A9) and "✓" (E2 9C 93) cut between packets; a packet of another id is reply too.
    c.send(2, 0, "h\xC3");
    c.send(2, 0, "\xA9 \xE2\x9C");
    c.send(99, 5, "\x93!");
    c.send(3, 0, "Unknown or incomplete command");
  });
  auto r = run(peer.port(), "pw", "list");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "h\xC3\xA9 \xE2\x9C\x93!");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (PeerPacket{1, 3, "pw"}));
  EXPECT_EQ(seen[1], (PeerPacket{2, 2, "list"}));
  EXPECT_EQ(seen[2], (PeerPacket{3, 2, ""}));
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(RconClient, EmptyReplyAndInvalidBytesDecodedLeniently) {
  Peer peer([&](PeerConn& c) {
    login(c);
    auto cmd = read_command(c);
    if (cmd == "say hi") {
      c.send(3, 0, "");
    } else {
      c.send(2, 0,
             "a\xFF"
             "b\xC3");  // a stray byte, and a character cut off at the very end
      c.send(3, 0, "");
    }
  });
  auto empty = run(peer.port(), "pw", "say hi");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
  auto bad = run(peer.port(), "pw", "other");
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_EQ(*bad,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(RconUtf8, LenientDecodingFollowsTheSubstitutionPractice) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  for (const auto& c : std::vector<Case>{
           {"plain \xC3\xA9\xF0\x9F\x98\x80", "plain \xC3\xA9\xF0\x9F\x98\x80"},
           {"\xC0\xAF", R + R},          // overlong: each byte alone
           {"\xED\xA0\x80", R + R + R},  // a surrogate
           {"\xF0\x9F\x98", R},          // a truncated four-byte character is one U+FFFD
           {"\xE2\x9C"
            "x",
            R + "x"},                            // cut short by an ASCII byte
           {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
       }) {
    EXPECT_EQ(decode_utf8_lenient(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST_F(RconClient, WrongPasswordFailsAfterOneAttempt) {
  Peer peer([&](PeerConn& c) {
    login(c, "right");
    c.read_until_closed();
  });
  auto r = run(peer.port(), "wrong", "list");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RCON authentication failed");
  EXPECT_EQ(peer.connections(), 1);
}

TEST_F(RconClient, FailuresBeforeTheCommandAreTriedTwice) {
  // Nothing listening: refused twice, 200 ms apart.
  const uint16_t closed = test::free_port();
  auto t0 = std::chrono::steady_clock::now();
  auto refused = run(closed, "pw", "list");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "RCON connect failed: Connection refused (os error 111)");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);

  // A peer that hangs up during the login: two connections.
  Peer hangs_up([&](PeerConn& c) { c.read(); });
  auto eof = run(hangs_up.port(), "pw", "list");
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error(), "RCON connect failed: early eof");
  EXPECT_EQ(hangs_up.connections(), 2);
}

TEST_F(RconClient, CommandLengthLimitIsCheckedAfterTheLogin) {
  std::atomic<int> commands{0};
  std::atomic<int> logins{0};
  Peer peer([&](PeerConn& c) {
    auto p = c.read();
    if (!p) return;
    ++logins;  // counted before the answer, which lets the client go on
    c.send(p->id, 2, "");
    auto cmd = read_command(c);
    if (!cmd) return;
    ++commands;
    c.send(2, 0, std::to_string(cmd->size()));
    c.send(3, 0, "");
  });
  auto longest = run(peer.port(), "pw", std::string(1413, 'a'));
  ASSERT_TRUE(longest.ok()) << longest.error();
  EXPECT_EQ(*longest, "1413");

  auto too_long = run(peer.port(), "pw", std::string(1414, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "RCON command failed: command exceeds the maximum length");
  EXPECT_EQ(logins.load(), 3);  // one, then two for the refused command
  EXPECT_EQ(commands.load(), 1);
}

TEST_F(RconClient, CommandThatReachedTheServerIsNeverSentAgain) {
  // The server takes the command and closes the connection (as it may on "stop").
  std::atomic<int> commands{0};
  Peer peer([&](PeerConn& c) {
    login(c);
    if (read_command(c)) ++commands;
  });
  auto r = run(peer.port(), "pw", "stop");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RCON command failed: early eof");
  EXPECT_EQ(commands.load(), 1);
  EXPECT_EQ(peer.connections(), 1);
  // What a stop learns from it: the server had the whole command when it closed.
  auto attempt = io.run(run_rcon_command_attempt(peer.port(), "pw", "stop"));
  EXPECT_TRUE(attempt.command_sent && attempt.closed_after_command);
  EXPECT_EQ(commands.load(), 2);
}

TEST_F(RconClient, HostilePacketLengthsAreRefusedUnread) {
  struct Case {
    bool in_login;
    int32_t length;
    std::string error;
  };
  for (const auto& k : std::vector<Case>{
           {false, 0x7FFFFFFF, "RCON command failed: invalid packet length 2147483647"},
           {false, -20, "RCON command failed: invalid packet length -20"},
           {true, 9, "RCON connect failed: invalid packet length 9"},
       }) {
    Peer peer([&](PeerConn& c) {
      if (!k.in_login) {
        login(c);
        read_command(c);
      } else {
        c.read();
      }
      std::string head;
      for (int32_t v : {k.length, 2, 0})
        for (int i = 0; i < 4; ++i) head += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
      c.send_raw(head);
      c.read_until_closed();
    });
    auto r = run(peer.port(), "pw", "list");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k.error);
  }
}

// A server that never answers the login holds up no other port, however long it holds its own;
// its login times out, twice (nothing of the command was sent).
TEST_F(RconClient, HungServerTimesOutWithoutHoldingUpOtherPorts) {
  Gate let_go, hush;
  auto silent_until = [](Gate& gate) {
    return [&gate](PeerConn& c) {
      c.read();
      gate.wait();
    };
  };
  Peer silent(silent_until(let_go));
  Peer good([&](PeerConn& c) {
    login(c);
    read_command(c);
    c.send(2, 0, "pong");
    c.send(3, 0, "");
  });
  auto hung = std::async(std::launch::async, [&] { return run(silent.port(), "pw", "list", kPatient); });
  Gate::OpenAtExit at_exit{let_go};
  ASSERT_TRUE(test::wait_until([&] { return silent.connections() > 0; })) << "the hung call never connected";
  auto other = run(good.port(), "pw", "ping");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, "pong");
  // The hung call waits until its server lets it go: it closes, and the call ends in the login.
  EXPECT_EQ(hung.wait_for(0ms), std::future_status::timeout);
  let_go.open();
  auto r = hung.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RCON connect failed: early eof");

  // The login's time-out ends the attempt, which is made once more.
  Peer mute(silent_until(hush));
  Gate::OpenAtExit hush_at_exit{hush};
  r = run(mute.port(), "pw", "list", only(&RconTimeouts::login, 300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RCON connect failed: timed out");
  EXPECT_EQ(mute.connections(), 2);
}

TEST_F(RconClient, ReplyTimeOutEndsTheAttemptAndFreesThePort) {
  // Logs in and takes the command at once; the first connection's reply is held back until the
  // client has given up on it, the second is answered.
  std::atomic<int> n{0};
  Gate given_up;
  Peer peer([&](PeerConn& c) {
    login(c);
    read_command(c);
    if (++n == 1) return given_up.wait();
    c.send(2, 0, "late");
    c.send(3, 0, "");
  });
  Gate::OpenAtExit at_exit{given_up};
  // Only the wait for the reply is short: it alone can end the attempt.
  auto first = io.run(run_rcon_command_attempt(peer.port(), "pw", "save-all", only(&RconTimeouts::read, 300ms)));
  given_up.open();
  ASSERT_FALSE(first.reply.ok());
  EXPECT_EQ(first.reply.error(), "RCON command failed: timed out");
  EXPECT_FALSE(first.closed_after_command);  // a silent server has not closed
  EXPECT_EQ(peer.connections(), 1);          // sent once: not retried

  auto second = run(peer.port(), "pw", "list");  // the port's lock was released
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "late");
}

// A server that sends reply packets without end: at a flood, the reply is cut at its size limit; at a
// drip (each packet well within the read time-out), the command ends at its overall deadline.
TEST_F(RconClient, EndlessRepliesAreCutBySizeAndByTheOverallDeadline) {
  std::atomic<bool> fed_to_the_end{false};
  auto endless = [&](int packets, std::chrono::milliseconds gap, size_t body) {
    return [&fed_to_the_end, packets, gap, body](PeerConn& c) {
      if (!login(c) || !read_command(c)) return;
      const std::string packet = test::rcon_packet(2, 0, std::string(body, 'r'));
      for (int i = 0; i < packets; ++i) {
        if (gap.count()) std::this_thread::sleep_for(gap);
        if (!c.send_raw(packet)) return;
      }
      fed_to_the_end = true;
    };
  };
  {
    Peer flood(endless(20000, 0ms, 4000));  // 80 MB
    auto r = run(flood.port(), "pw", "list", kPatient);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "RCON command failed: reply exceeds 4 MB");
  }
  EXPECT_FALSE(fed_to_the_end);
  {
    // Without end, and no other wait of the client's is ever up: only the overall deadline ends it
    // (in the login, on a machine too busy to log in within it).
    Peer drip(endless(std::numeric_limits<int>::max(), 100ms, 10));
    auto r = run(drip.port(), "pw", "list", only(&RconTimeouts::overall, 1000ms));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error() == "RCON command failed: timed out" || r.error() == "RCON connect failed: timed out")
        << r.error();
  }
}

TEST_F(RconClient, ConnectTimeOut) {
  // A listener whose backlog is full and never accepts: the kernel drops further connection
  // requests, so the connect itself waits.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<pollfd> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back({f, POLLOUT, 0});
  }
  // The backlog is full once a filler's connection is made (it waits in the queue, never taken).
  ASSERT_GT(::poll(fillers.data(), fillers.size(), 60000), 0) << "no filler connection was made";
  auto r = run(ntohs(a.sin_port), "pw", "list",
               RconTimeouts{std::chrono::milliseconds(150), std::chrono::milliseconds(150)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "RCON connect failed: timed out");
  for (const pollfd& f : fillers) ::close(f.fd);
  ::close(fd);
}

TEST_F(RconClient, OnePortServesOneExchangeAtATimeInArrivalOrder) {
  std::mutex mu;
  std::vector<std::string> order;                  // commands in the order the server got them
  std::chrono::steady_clock::time_point replied;   // when the first exchange was answered
  std::chrono::steady_clock::time_point accepted;  // when the second connection came
  std::atomic<int> conns{0};
  std::promise<void> first_in;
  std::future<void> first_in_seen = first_in.get_future();
  Peer peer([&](PeerConn& c) {
    int me = ++conns;
    if (me == 2) {
      std::lock_guard l(mu);
      accepted = std::chrono::steady_clock::now();
    }
    login(c);
    auto cmd = read_command(c);
    if (me == 1) {
      first_in.set_value();
      std::this_thread::sleep_for(150ms);  // the second caller queues meanwhile
    }
    {
      std::lock_guard l(mu);
      order.push_back(cmd.value_or("?"));
      if (me == 1) replied = std::chrono::steady_clock::now();
    }
    c.send(2, 0, cmd.value_or(""));
    c.send(3, 0, "");
  });
  auto a = std::async(std::launch::async, [&] { return run(peer.port(), "pw", "first"); });
  first_in_seen.wait();
  auto b = std::async(std::launch::async, [&] { return run(peer.port(), "pw", "second"); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(*ra, "first");
  EXPECT_EQ(*rb, "second");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_GE(accepted, replied);  // the second caller connected only after the first was answered
}

TEST(RconPortLock, OneLockPerPortHandedOutInOrder) {
  EXPECT_EQ(rcon_port_lock(40001).get(), rcon_port_lock(40001).get());
  EXPECT_NE(rcon_port_lock(40001).get(), rcon_port_lock(40002).get());

  test::IoThreads io{1};  // one thread: the waiters start, and so queue, in the order started
  auto lock = rcon_port_lock(40003);
  AsyncLock::Guard held;
  ASSERT_TRUE(lock->try_lock(held));
  std::mutex mu;
  std::vector<int> got;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(
        io.start([](std::shared_ptr<AsyncLock> l, int i, std::mutex* mu, std::vector<int>* got) -> Task<void> {
          AsyncLock::Guard g = co_await l->lock();
          std::lock_guard k(*mu);
          got->push_back(i);
        }(lock, i, &mu, &got)));
  }
  {
    std::lock_guard k(mu);
    EXPECT_TRUE(got.empty());
  }
  held.release();
  for (auto& w : waiters) w.get();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  AsyncLock::Guard again;
  EXPECT_TRUE(lock->try_lock(again));
}

// ---- against the fake game server

TEST(RconFakeServer, LoginCommandsAndALongReply) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("Player_" + std::to_string(1000 + i) + "_\xC3\xA9");
  test::FakeServer server;
  if (!server.available()) GTEST_SKIP() << server.why_unavailable();
  std::string players;
  for (const auto& n : names) players += (players.empty() ? "" : ",") + n;
  ASSERT_TRUE(server.start({{"enable-rcon", "true"}, {"rcon.password", "s3cret"}}, {{"players", players}}))
      << server.log();

  test::IoThreads io{2};
  auto list = io.run(run_rcon_command(server.rcon_port(), "s3cret", "list"));
  ASSERT_TRUE(list.ok()) << list.error();
  std::string expected = "There are 600 of a max of 20 players online: ";
  for (size_t i = 0; i < names.size(); ++i) expected += (i ? ", " : "") + names[i];
  ASSERT_GT(expected.size(), 2 * 4096u);  // three packets at least
  EXPECT_EQ(*list, expected);

  auto say = io.run(run_rcon_command(server.rcon_port(), "s3cret", "say hello"));
  ASSERT_TRUE(say.ok()) << say.error();
  EXPECT_EQ(*say, "");

  auto unknown = io.run(run_rcon_command(server.rcon_port(), "s3cret", "nonsense"));
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_NE(unknown->find("Unknown or incomplete command"), std::string::npos) << *unknown;

  auto bad = io.run(run_rcon_command(server.rcon_port(), "guess", "list"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "RCON authentication failed");

  // Many callers at once on the one port: each gets its own whole reply.
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(
        std::async(std::launch::async, [&] { return io.run(run_rcon_command(server.rcon_port(), "s3cret", "list")); }));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, expected);
  }
}

}  // namespace
}  // namespace kw
