#pragma once
// A stand-in HTTP/1.1 service for tests: listens on 127.0.0.1 on a free port, in its own thread,
// records every request it receives and answers with scripted replies (optionally late, paced,
// cut off part way, or never).
//
//   kw::test::StandInHttp server;
//   server.route("GET", "/v2/project/*", kw::test::StandInReply::json(R"({"id":"x"})"));
//   auto r = client.send_blocking(kw::HttpRequest("GET", server.url("/v2/project/x")));
//   EXPECT_EQ(server.requests().at(0).header("User-Agent"), "...");
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::test {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  uint64_t connection = 0;  // which accepted connection carried it: 1, 2, … in accepting order

  std::string path() const;  // the target without its query
  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

struct StandInReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added unless given
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before answering
  // Wait before answering until this many requests have arrived in all (at most 30 s; then the
  // answer is a 503): requests answered this way were all in flight at once.
  size_t after_requests = 0;
  bool never_answer = false;  // read the request, then stay silent until the peer leaves
  // Pacing: send the body `chunk_size` bytes at a time (0: all at once) with `chunk_interval`
  // between the pieces, framed with chunked transfer encoding when `chunked`.
  bool chunked = false;
  size_t chunk_size = 0;
  std::chrono::milliseconds chunk_interval{0};
  // Send the status, the headers (announcing the whole body) and only this many body bytes, then
  // stay silent until the peer leaves.
  std::optional<size_t> stall_after{};
  // Send the body over and over, without end, until the peer leaves (chunked unless a
  // Content-Length header is given, which then claims a size the body never keeps to).
  bool endless = false;
  // Send these bytes instead of a response (no status line, no headers), then close.
  std::optional<std::string> raw{};

  static StandInReply json(std::string body, int status = 200);
};

class StandInHttp {
 public:
  using Handler = std::function<StandInReply(const RecordedRequest&)>;

  StandInHttp();
  ~StandInHttp();
  StandInHttp(const StandInHttp&) = delete;
  StandInHttp& operator=(const StandInHttp&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string url(std::string_view target = "") const;

  // Answers requests with this method (empty: any) and path (a trailing '*' matches any rest).
  // The route added last wins; a request no route matches gets 404. Handlers run on the server's
  // thread, one at a time: use the reply's delay rather than sleeping in them.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, StandInReply reply);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits until at least `n` requests have arrived; false when `timeout` passes first.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kw::test
