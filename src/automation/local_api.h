#pragma once
// The local automation API: a small HTTP server on 127.0.0.1 through which the user's own scripts
// read and control the server selected in the application, with a bearer key kept in the
// credential store (account "local_api_key").
//
//   GET /status, POST /start, POST /stop, POST /restart, POST /command {"command": "..."}
//
// Each route is answered with commands of the table, dispatched through the API's own front door
// (lib/front_door.h) as the page's calls are, so the binder's argument rules hold here too (a
// console line holds no line break). One thread serves up to a cap of connections side by side, one
// request per connection. Requests are refused unless they carry one Host header naming this
// listener (127.0.0.1 or localhost, with the port) and no Origin header (so no web page can reach
// the API through the user's browser); bodies are capped at 64 KiB; a request's header must arrive
// within a short time and the whole request within a longer one, and writing has a time limit. Idle
// or slow clients cannot hold the API from others: each waits on its own deadline, and at the cap a
// new connection takes the place of the one idle the longest.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

inline constexpr uint16_t kLocalApiPort = 39271;
inline constexpr size_t kLocalApiBodyLimit = 64 * 1024;

// Status code and compact JSON body of one answer.
struct LocalApiReply {
  unsigned status = 200;
  std::string body;
};

// A plain view of one request, as the server read it.
struct LocalApiRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;  // the first Authorization header
  std::string body;
};

// What the request reader made of a client's bytes: the request to answer, or the answer that
// refuses it (403 for an Origin or a Host other than this listener's, 400 for more than one Host,
// 413 for a body over the limit); neither when the bytes hold no whole, valid request (the server closes such a
// connection).
struct LocalApiRead {
  std::optional<LocalApiRequest> request;
  std::optional<LocalApiReply> refusal;
};

// Reads one request from `bytes` as the server reads a connection (the same parser limits, then the
// Origin and Host checks against the listener's `port`).
LocalApiRead read_local_api_request(std::string_view bytes, uint16_t port);

// The console command of a POST /command body. Errors (answered with 400): "Failed to read request
// body." (not UTF-8), "Body must be JSON: {"command": "..."}", "Missing "command" field.".
Result<std::string> read_local_api_command(std::string_view body);

// The answer to one request (key, route, body, selected server, then the operation), on the
// caller's executor; the commands run on the App's runtime. The key as check_local_api_key says.
Task<LocalApiReply> answer_local_api_request(App& app, LocalApiRequest request);

// The local API's key as its requests meet it. A request whose Authorization header is not
// "Bearer " and a key of the form the program makes (64 lower-case hexadecimal digits) is refused
// at once, 401, without the credential store: a script without the key never waits on the keyring,
// nor brings its unlock prompt up on the user's screen. A request of the right form needs the
// stored key to compare with: read from the store and then kept in memory (a key made by
// regenerate_local_api_key, or read by get_local_api_key, takes its place at once). A kept key
// answers a request at once, with no wait. So that a key removed or replaced outside the program
// stops opening the API without a read per request, the store is read again behind the answer to a
// request that finds the kept key older than the refresh age (LocalApiKeyAges), and a request that
// finds it older than the limit waits for that read; a read that finds no entry drops the key, and
// one that can't read the store now (a locked keyring) keeps it.
//
// The store is read on a thread of the key's own, one read at a time, and never through the
// runtime's pools: every request that needs the key while a read is under way waits for that read,
// holding no thread, and the page's commands go on meanwhile. The read is the store's get_now: it
// never brings a prompt up (a locked keyring is a 503 at once), and does not wait on a keyring known
// to be away, but the first read behind a keyring that says nothing waits for the store's answer
// time-out (10 s in the program) before its 503.

// Whether `key` has the form of the keys the program makes.
bool is_local_api_key_form(std::string_view key);

// None when `authorization` (the request's first Authorization header) is "Bearer " and the stored
// key, compared in time that does not depend on where they differ; else the reply that refuses the
// request: 401 "Missing or invalid Authorization header.", or, for a header of the right form, 503
// when the key can't be read now or none was generated, 500 with the store's words when the store
// failed.
Task<std::optional<LocalApiReply>> check_local_api_key(App& app, const std::optional<std::string>& authorization);

// What the page read from the store, or a key it just stored: the key requests are checked
// against from now on (none: no key).
void keep_local_api_key(App& app, const std::optional<std::string>& key);

// How long a kept key is used as it is: past `refresh` a request that uses it has the store read
// again behind its answer; past `limit` a request waits for that read. So a key removed or changed
// outside the program stops opening the API within `limit` of the change.
struct LocalApiKeyAges {
  std::chrono::milliseconds refresh{std::chrono::seconds(20)};
  std::chrono::milliseconds limit{std::chrono::seconds(50)};
};
// For tests: other ages for the App's kept key.
void set_local_api_key_ages_for_tests(App& app, LocalApiKeyAges ages);

// How much the server lets clients hold (tests raise the header time to hold idle connections).
struct LocalApiLimits {
  // Held at once. At the cap, a new connection closes the one idle the longest that is still
  // reading its request; only when every one is being answered do more wait to be accepted.
  unsigned connections = 256;
  std::chrono::milliseconds header_time{5000};    // from the connection to the request's header
  std::chrono::milliseconds request_time{10000};  // from the connection to the whole request
  std::chrono::milliseconds write_time{10000};    // for the answer
  // For tests: called on the API's thread with the count of each arrival of a request's bytes, once
  // the connection has become the most recently active one. None in the program.
  std::function<void(size_t bytes)> on_bytes_read;
};

class LocalApiServer {
 public:
  LocalApiServer(App& app, uint16_t port, LocalApiLimits limits = {});
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  // Binds 127.0.0.1:port and starts serving on a thread of its own; the bind's error text on failure.
  Status start();
  // The bound port (the given one, or the one picked for port 0).
  uint16_t port() const;
  // Stops serving: closes the listener and every connection, waits for the answers of the commands
  // under way, and joins the thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's API (started once at set-up, on its own thread, living as long as the process).
// A failed bind writes "Local API server failed to start on port {}: {}" to standard error and
// leaves the API off; get_local_api_port then answers that text.
void run_local_api_server(App& app);

// Commands (sync).
Task<Result<std::optional<std::string>>> get_local_api_key(App& app);
// A new key: 32 random bytes in lower-case hexadecimal, stored in place of the old one.
Result<std::string> regenerate_local_api_key(App& app);
// The API's port, or the reason it could not be started.
Result<uint16_t> get_local_api_port(App& app);

}  // namespace kw
