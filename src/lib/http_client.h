#pragma once
// The HTTP client every subsystem uses to talk to outside web services: libcurl's multi interface
// driven by an Asio loop on the client's own I/O thread, so that awaiting a request holds no
// thread. One client keeps one connection pool; `shared_http_client()` is the process-wide one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

// An ordered list of header fields; names compare without regard to case.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

  // Appends a field, keeping any earlier field of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of that name with this one.
  void set(std::string name, std::string value);
  bool has(std::string_view name) const;
  // The value of the first field of that name.
  std::optional<std::string> get(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Abort a transfer when fewer than `min_bytes_per_second` flow for `window`.
// {0, 0s} turns the limit off.
struct HttpStallLimit {
  long min_bytes_per_second = 1;
  std::chrono::seconds window{60};
};

// Keeps a long download moving: once `grace` has passed since the request began, the body must keep
// up an average of `min_average_bytes_per_second` from the start, or the transfer fails (a
// download's whole time is then at most `grace` plus one second for every that many bytes of it).
// With `max_response_bytes` set, the request's whole time is bounded by the same rule taken at that
// size, whatever happens before a body begins.
struct HttpPaceLimit {
  std::chrono::milliseconds grace{0};
  uint64_t min_average_bytes_per_second = 1;
};

// Called with the response body bytes received so far and, when the server announced it (and the
// body is not content-encoded), the total. Runs on the client's I/O thread: keep it short.
using HttpProgressFn = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

// Not an aggregate on purpose: GCC 12 miscompiles an aggregate temporary built inside a co_await
// expression (`co_await client.send({...})` frees a string it never allocated). Build a request
// with the constructor and set the fields, or construct it in the call: send(HttpRequest("GET", url)).
struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // a field here wins over a default header of the same name
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;          // whole request; none by default
  std::optional<std::chrono::milliseconds> connect_timeout;  // else the client's
  std::optional<HttpStallLimit> stall_limit;                 // else the client's
  std::optional<HttpPaceLimit> pace_limit;                   // none by default
  // Write a successful (2xx) body to this file instead of memory; other bodies stay in memory and
  // leave the file alone. The body goes to a new file beside it (a NewFile) that takes the name once
  // the transfer is whole, so a link or a second hard link at the name is replaced, never written
  // through, and a transfer that fails part way leaves the name as it was.
  std::optional<std::filesystem::path> output_file;
  // Hand a successful (2xx) body to this function chunk by chunk, as it arrives, instead of keeping
  // it in memory (other bodies stay in memory). Runs on the client's I/O thread before
  // `on_progress`; an error it returns aborts the transfer with that text.
  std::function<Status(std::string_view chunk)> on_body;
  HttpProgressFn on_progress;
  std::optional<uint64_t> max_response_bytes;  // larger bodies fail the request
  // Send the request body from this file, streamed (its size taken when the request starts),
  // instead of `body`: the bytes from `input_offset` on, `input_length` of them when set (the file
  // must hold them all).
  std::optional<std::filesystem::path> input_file;
  uint64_t input_offset = 0;
  std::optional<uint64_t> input_length;
  // Sign the request with AWS Signature Version 4: the provider string
  // ("aws:amz:{region}:{service}") and the access key id and secret. The payload hash is taken from
  // the request's x-amz-content-sha256 field, which the caller sets.
  struct AwsSigV4 {
    std::string provider;
    std::string access_key_id;
    std::string secret;
  };
  std::optional<AwsSigV4> aws_sigv4;
  bool follow_redirects = true;  // false: a 3xx reply is the response
  bool use_proxy = true;         // false: straight to the host, whatever the environment says
  // Protocols the request and its redirects may use, as libcurl names them.
  std::string protocols = "http,https";
  // Asked before every connection the request makes (redirects included), once the host name is
  // resolved: a reason refuses that address, and becomes the request's error when no other address
  // of the host is taken. Runs on the client's I/O thread.
  std::function<std::optional<std::string>(const struct sockaddr& address)> address_guard;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers{};  // of the final response after redirects
  std::string body{};     // empty when it went to the output file

  bool success() const { return status >= 200 && status < 300; }
};

// Why a request got no response.
enum class HttpFailure {
  None,
  InvalidRequest,  // it could not be made (bad address, unreadable input file, …): nothing was sent
  Timeout,         // no answer within the time allowed
  Connect,         // it could not be delivered (no connection)
  BadResponse,     // an answer came but was not a readable HTTP response
  TooLarge,        // the reply's body grew past the request's max_response_bytes
  Other,
};

// A response, or the failure's message and kind.
struct HttpOutcome {
  Result<HttpResponse> result;
  HttpFailure failure = HttpFailure::None;
};

struct HttpClientOptions {
  HttpHeaders default_headers{};  // sent with every request that does not set the same name itself
  // The certificate authorities to trust (a PEM file) in place of the system's.
  std::optional<std::filesystem::path> ca_file{};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  HttpStallLimit stall_limit{};
};

class HttpClient {
 public:
  // A client with these defaults; HttpClient() is a plain one (no default headers).
  explicit HttpClient(HttpClientOptions options = {});
  // In-flight requests fail with "HTTP client closed".
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  static std::unique_ptr<HttpClient> plain() { return std::make_unique<HttpClient>(); }

  const HttpClientOptions& options() const { return options_; }

  // A transport failure (DNS, refused connection, time-out, stall, TLS, writing the output file,
  // a body over the size limit) is an error with a readable message; any HTTP status is a response.
  // The awaiting coroutine resumes on its own executor. When that executor's runtime stops first,
  // the request is ended and the coroutine is not resumed; the client must outlive that stop.
  Task<Result<HttpResponse>> send(HttpRequest request);
  // The same, telling what kind of failure ended a request that got no response.
  Task<HttpOutcome> exchange(HttpRequest request);
  // The same for blocking threads and synchronous commands; needs no runtime. Must not be called
  // from a progress callback (the client's own thread).
  Result<HttpResponse> send_blocking(HttpRequest request);

 private:
  class Loop;

  // Starts a request and calls `done` once, on the client's I/O thread, with its outcome; returns
  // the request's ticket.
  uint64_t start(HttpRequest request, std::function<void(HttpOutcome)> done);

  HttpClientOptions options_;
  std::unique_ptr<Loop> loop_;
};

// The process-wide client with the program's default headers, built on first use and kept until
// the process ends. Safe to call from any thread.
HttpClient& shared_http_client();

// "Couldn't reach {what}: {error}" for a request to a service that failed with `error`. A failure
// that already says which host it couldn't reach ("Couldn't reach {host}: {why}", as the client
// words an offline failure) says it once: "Couldn't reach {what}: {host}: {why}", and without the
// host again when `what` begins with it.
std::string couldnt_reach(std::string_view what, std::string_view error);

}  // namespace kw
