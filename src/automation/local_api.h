#pragma once
// The local automation API: a small HTTP server on 127.0.0.1 through which the user's own scripts
// read and control the server selected in the application, with a bearer key kept in the
// credential store (account "local_api_key").
//
//   GET /status, POST /start, POST /stop, POST /restart, POST /command {"command": "..."}
//
// One thread answers one request at a time, one request per connection. Requests are refused
// unless their Host names this listener (127.0.0.1 or localhost, with the port) and they carry no
// Origin header (so no web page can reach the API through the user's browser); bodies are capped
// at 64 KiB, and reading and writing each have a time limit, so one slow client cannot hold it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"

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

// The answer to one request (key, route, body, selected server, then the operation).
LocalApiReply handle_local_api_request(App& app, const LocalApiRequest& request);

class LocalApiServer {
 public:
  LocalApiServer(App& app, uint16_t port);
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  // Binds 127.0.0.1:port and starts serving on a thread of its own; the bind's error text on failure.
  Status start();
  // The bound port (the given one, or the one picked for port 0).
  uint16_t port() const;
  // Stops serving and joins the thread.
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
