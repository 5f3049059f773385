#pragma once
// The RCON client and each server's RCON set-up.
//
// Client: every console command to a game server goes through `run_rcon_command`, which opens a
// fresh TCP connection to 127.0.0.1:port, logs in, sends the one command, gathers the whole reply
// and closes the connection. All exchanges with one port, from every caller in the process, are
// serialised (first come, first served) by the port's lock; different ports run in parallel.
//
// Set-up: a server's RCON port is its game port plus 10 (65535 at most; 25575 when the game port
// cannot be read), its password 48 lower-case hexadecimal digits kept in the credential store under
// "rcon_password_{server_id}" and written into server.properties (Minecraft) or cfg/server.cfg (Rust)
// at every start.
//
// Typical use (inside a coroutine):
//
//   Result<RconParams> p = co_await load_rcon_params(app, folder);
//   if (!p.ok()) co_return err(p.error());
//   Result<std::string> reply = co_await run_rcon_command(p->port, p->password, "list");
//
// Error texts of the client (exact):
//   "RCON connect failed: {cause}"   connecting failed, or reading/writing failed during the login
//   "RCON authentication failed"     the server refused the password (never retried)
//   "RCON command failed: {cause}"   the command was too long, or reading/writing failed while the
//                                    command was sent or its reply gathered
// Causes: "command exceeds the maximum length", "early eof", "write zero", "timed out",
// "invalid packet length {n}", "reply exceeds {n} MB", or the socket error's text "{message} (os
// error {code})".
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/async_lock.h"
#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"
#include "records/server_config.h"

namespace kw {

class App;

// ---------------------------------------------------------------------------------------------
// The client

// How long one attempt waits. A time-out ends the attempt with "… failed: timed out", so a hung
// server holds its port's lock (and so the other callers of that port) only for a bounded time;
// other ports are never held up.
struct RconTimeouts {
  std::chrono::milliseconds connect{5000};  // the TCP connect
  std::chrono::milliseconds login{10000};   // each wait of the login: its write, and its answer
  std::chrono::milliseconds read{10000};    // each wait of the command: a write, or one whole packet
  // The whole command, both attempts included, once the port's lock is held: a server that sends a
  // little now and then holds the lock (and the callers behind it) no longer than this.
  std::chrono::milliseconds overall{20000};
};

// Sends `command` to the server on 127.0.0.1:`port` and answers its reply text exactly as gathered,
// possibly empty (the bytes of all reply packets are joined first and decoded once, ill-formed
// UTF-8 becoming U+FFFD), or an error text (see above). Waits for the port's lock (no limit of its
// own; each holder is bounded by its time-outs), then makes one attempt. A failed attempt is
// repeated once, 200 ms later, only when the command itself was not sent (connect or login failed,
// or the command was too long); a refused password and any failure after the command went out are
// returned as they are, so a command never reaches the server twice. The lock is held through both
// attempts. Never throws.
Task<Result<std::string>> run_rcon_command(uint16_t port, std::string password, std::string command,
                                           RconTimeouts timeouts = {});

// One attempt: connect, log in, one command, reply. Used by run_rcon_command only (it does not take
// the port's lock). `command_sent` tells whether any byte of the command packet reached the socket;
// `closed_after_command` that the whole command had gone out when the server closed the connection,
// before its reply was complete.
struct RconAttempt {
  Result<std::string> reply;
  bool command_sent = false;
  bool closed_after_command = false;
};
Task<RconAttempt> rcon_execute(uint16_t port, std::string password, std::string command, RconTimeouts timeouts = {});
// The same with the deadline of the whole command given (run_rcon_command's, shared by its attempts).
Task<RconAttempt> rcon_execute(uint16_t port, std::string password, std::string command, RconTimeouts timeouts,
                               std::chrono::steady_clock::time_point deadline);

// run_rcon_command, answering the last attempt whole: a caller whose command ends the server (the stop
// word) learns that the server took it and closed the connection before it answered.
Task<RconAttempt> run_rcon_command_attempt(uint16_t port, std::string password, std::string command,
                                           RconTimeouts timeouts = {});

// ---- Reading what a server sends back
// Pure steps over bytes, without a socket: the client reads through them, and so can a test.

// One received packet.
struct RconPacket {
  int32_t id = 0;
  int32_t type = 0;
  std::string body;  // raw bytes, the two terminator bytes dropped; decoded once the reply is whole
};

// The bytes before a packet's length is known: its length, request id and type.
inline constexpr size_t kRconPacketHeadBytes = 12;
// The most a received packet may announce (id, type, body and terminator). The game's own replies
// stay below 4106; anything beyond this bound is refused before any of it is read or allocated.
inline constexpr int32_t kMaxRconPacketLength = 1 << 20;

// The packet at the front of `bytes`.
struct RconPacketRead {
  enum class Outcome { Packet, NeedMore, Invalid };
  Outcome outcome = Outcome::NeedMore;
  // Packet: the bytes the packet took (`out` holds it). NeedMore: the bytes the packet needs in
  // all, counted from its start (kRconPacketHeadBytes while its length is not yet known).
  size_t size = 0;
  std::string error;  // Invalid: "invalid packet length {n}" (length below 10 or above the bound)
};
RconPacketRead read_rcon_packet(std::string_view bytes, RconPacket& out);

// What one attempt makes of the packets that come back, in order: before the login's answer
// (type 2) other packets are skipped, and an answer with a negative id refuses the password; after
// it, every packet up to the answer to the end marker (id 3) belongs to the reply.
// The most reply bytes one command gathers; a server that sends more is cut off with an error.
inline constexpr size_t kMaxRconReplyBytes = 4u << 20;

class RconReplyReader {
 public:
  // TooLarge: the reply has grown past kMaxRconReplyBytes without its end.
  enum class Step { Continue, LoggedIn, Refused, Done, TooLarge };
  Step take(RconPacket packet);
  // Once Done: the reply's bytes joined and decoded once (so a character split between two packets
  // comes out whole), ill-formed UTF-8 becoming U+FFFD.
  std::string reply() const;

 private:
  bool logged_in_ = false;
  std::string raw_;
};

// The port's lock: created on first use, the same lock for the life of the process.
std::shared_ptr<AsyncLock> rcon_port_lock(uint16_t port);

// The longest command sent is this many UTF-8 bytes; a longer one is refused after the login.
inline constexpr size_t kMaxRconCommandBytes = 1413;

// ---------------------------------------------------------------------------------------------
// The set-up of each server

struct RconParams {
  uint16_t port = 0;
  std::string password;
  bool operator==(const RconParams&) const = default;
};

inline constexpr std::string_view kRconNotSetUp = "RCON isn't set up for this server yet - start it once first";

// The RCON port for a game port: plus 10, at most 65535; 25575 when there is none.
uint16_t rcon_port_for_game_port(std::optional<uint16_t> game_port);
// The server's RCON port now (reads its settings file through read_server_port).
uint16_t rcon_port_of(const std::string& folder);
// 24 bytes of the operating system's cryptographic random source as 48 lower-case hexadecimal
// digits, or "OS RNG unavailable" (no other source is ever used).
Result<std::string> make_rcon_password();

// The server's RCON port and stored password, or the error of its server id, or kRconNotSetUp.
// When the credential store cannot be read (a locked keyring, no Secret Service) or holds no
// password, the password in the game server's own settings file, which is the one the server was
// given; the store's error or kRconNotSetUp only when that file has none either. The blocking work
// runs on the runtime's blocking pool. `prompt`: whether the keyring may ask the user to unlock it.
Task<Result<RconParams>> load_rcon_params(App& app, std::string folder, KeyringPrompt prompt = KeyringPrompt::Allowed);
// Run by every start before the process is launched: makes and stores the password the first time,
// then writes enable-rcon/rcon.port/rcon.password (server.properties) or rcon.port/rcon.password/
// rcon.web (cfg/server.cfg) with the current port. Answers the port and password the server is
// started with. Blocking work runs on the blocking pool.
//
// A start never fails because of the credential store: when it cannot be read, the password already
// in the game server's settings file is kept (a new one is made when there is none); when a new
// password cannot be stored, the settings file alone holds it. Either way the page is sent one
// kKeyringUnavailableEvent, { folder, error }, with the store's error.
Task<Result<RconParams>> ensure_rcon_configured(App& app, std::string folder);
// The same with the server's configuration and game port already resolved (a start resolves both
// once): the RCON port is rcon_port_for_game_port(game_port). Where the keyring may not ask the user
// (`prompt`), a locked keyring is one that cannot be read now, as above.
Task<Result<RconParams>> ensure_rcon_configured(App& app, std::string folder, ServerConfig config,
                                                std::optional<uint16_t> game_port,
                                                KeyringPrompt prompt = KeyringPrompt::Allowed);

// The event of a start that went on without the credential store.
inline constexpr std::string_view kKeyringUnavailableEvent = "keyring-unavailable";

// The same two, blocking: for threads that may block (the blocking pool, the local API's thread).
Result<RconParams> load_rcon_params_blocking(App& app, const std::string& folder);
Result<RconParams> ensure_rcon_configured_blocking(App& app, const std::string& folder);
Result<RconParams> ensure_rcon_configured_blocking(App& app, const std::string& folder, const ServerConfig& config,
                                                   std::optional<uint16_t> game_port);

// Command "retry_keyring" (asynchronous): the user asks for the keyring after a start went on
// without it. The keyring may ask the user again (see CredentialStore::ask_again), and the
// password in the game server's own settings file, the one the server runs with, is kept in it.
// Answers the credential store's error (or the server id's); with no password in the file yet,
// nothing is stored (the next start makes one).
Task<Status> retry_keyring(App& app, std::string folder);

// Commands "regenerate_rcon_password" and "get_rcon_status" (synchronous).
// A new password, stored (replacing the old) and written with the current port; a failed store
// writes nothing.
Status regenerate_rcon_password(App& app, std::string folder);
// Whether a password is stored for the server, and its RCON port. The settings files are not read
// for the password.
Result<RconStatus> get_rcon_status(App& app, std::string folder);

// Writes the RCON keys into the server's own settings file: server.properties for Minecraft,
// cfg/server.cfg for Rust.
Status write_rcon_settings(const std::string& folder, GameType game, uint16_t port, std::string_view password);

}  // namespace kw
