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
// caller's executor; the commands run on the App's runtime. A key that can't be read now (a keyring
// prompt waiting for the user, a keyring locked or out of reach: CredentialStore::get_now) is
// answered at once, 503 with words that say to unlock the keyring in the app's window, whatever the
// route; a store that answered with a failure, 500 with its words.
Task<LocalApiReply> answer_local_api_request(App& app, LocalApiRequest request);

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
Result<std::optional<std::string>> get_local_api_key(App& app);
// A new key: 32 random bytes in lower-case hexadecimal, stored in place of the old one.
Result<std::string> regenerate_local_api_key(App& app);
// The API's port, or the reason it could not be started.
Result<uint16_t> get_local_api_port(App& app);

}  // namespace kw
