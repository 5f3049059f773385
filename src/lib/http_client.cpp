#include "lib/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/files.h"
#include "lib/url.h"

namespace kw {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// RFC 9110 token: method and header names.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

bool is_field_value(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---- HttpHeaders

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
  fields_.emplace_back(std::move(name), std::move(value));
}

bool HttpHeaders::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f.first, name)) return true;
  return false;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f.first, name)) return f.second;
  return std::nullopt;
}

// ---- one transfer

namespace {

struct Transfer {
  uint64_t id = 0;
  uint64_t ticket = 0;  // the client's name for it from submission on
  HttpRequest req;
  std::function<void(HttpOutcome)> done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpResponse resp;
  std::string error;            // our own cause (output file, size limit); wins over curl's
  std::string refused;          // why the address guard refused a connection; used when the transfer failed
  std::optional<NewFile> file;  // the output file being written, renamed into place once whole
  std::FILE* input = nullptr;   // the body's file
  uint64_t input_left = 0;      // of its bytes still to send
  HttpFailure failure = HttpFailure::Other;  // the kind of `error`, when set
  bool sink_chosen = false;
  bool to_file = false;
  bool to_sink = false;
  uint64_t received = 0;
  std::optional<uint64_t> total;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (input) std::fclose(input);
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  bool open_file() {
    auto made = NewFile::create_beside(*req.output_file);
    if (!made) {
      error = "Cannot write " + req.output_file->string() + ": " + made.error();
      return false;
    }
    file.emplace(std::move(*made));
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new response (redirect or interim): keep only the last one's
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->resp.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

// Why the body is too slow for the request's pace limit once `bytes` of it have come; none while
// it keeps up.
std::optional<std::string> too_slow(Transfer& t, uint64_t bytes) {
  const HttpPaceLimit& pace = *t.req.pace_limit;
  curl_off_t elapsed_us = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &elapsed_us) != CURLE_OK) return std::nullopt;
  const auto elapsed = std::chrono::microseconds(elapsed_us);
  const uint64_t rate = std::max<uint64_t>(1, pace.min_average_bytes_per_second);
  const auto allowed = std::chrono::duration_cast<std::chrono::microseconds>(pace.grace) +
                       std::chrono::microseconds(bytes / rate * 1000000 + bytes % rate * 1000000 / rate);
  if (elapsed <= allowed) return std::nullopt;
  return "The download is too slow: " + std::to_string(bytes) + " bytes in " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + " s (it may take " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pace.grace).count()) +
         " s and one more for every " + std::to_string(rate) + " bytes)";
}

size_t on_body(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t len = size * n;
  if (!t->sink_chosen) {
    t->sink_chosen = true;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->to_file = t->req.output_file && code >= 200 && code < 300;
    t->to_sink = !t->to_file && t->req.on_body && code >= 200 && code < 300;
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    auto encoding = t->resp.headers.get("Content-Encoding");
    if (length >= 0 && (!encoding || iequals(*encoding, "identity"))) t->total = uint64_t(length);
  }
  if (t->req.pace_limit) {
    if (auto slow = too_slow(*t, t->received + len)) {
      t->error = std::move(*slow);
      t->failure = HttpFailure::Timeout;
      return 0;
    }
  }
  if (t->req.max_response_bytes && t->received + len > *t->req.max_response_bytes) {
    t->error = "Response is larger than " + std::to_string(*t->req.max_response_bytes) + " bytes";
    t->failure = HttpFailure::TooLarge;
    return 0;
  }
  if (t->to_sink) {
    Status s = t->req.on_body(std::string_view(data, len));
    if (!s) {
      t->error = s.error();
      return 0;
    }
  } else if (t->to_file) {
    if (!t->file && !t->open_file()) return 0;
    if (Status s = t->file->write(std::string_view(data, len)); !s) {
      t->error = "Cannot write " + t->req.output_file->string() + ": " + s.error();
      return 0;
    }
  } else {
    t->resp.body.append(data, len);
  }
  t->received += len;
  if (t->req.on_progress) t->req.on_progress(t->received, t->total);
  return len;
}

// Reads the next bytes of the body's file, never past the bytes the request sends.
size_t on_read(char* buffer, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t want = size_t(std::min<uint64_t>(size * n, t->input_left));
  if (want == 0) return 0;
  const size_t got = std::fread(buffer, 1, want, t->input);
  if (got == 0 && std::ferror(t->input)) return CURL_READFUNC_ABORT;
  t->input_left -= got;
  return got;
}

// Opens a connection's socket unless the request's address guard refuses the address.
curl_socket_t on_open_socket(void* userp, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userp);
  if (auto why = t->req.address_guard(address->addr)) {
    t->refused = std::move(*why);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Sets up the easy handle; returns the reason when the request cannot be made.
std::string configure(Transfer& t, const HttpClientOptions& o) {
  const HttpRequest& r = t.req;
  if (!is_token(r.method)) return "Invalid HTTP method";
  for (const auto& [name, value] : r.headers.fields()) {
    if (!is_token(name)) return "Invalid HTTP header name";
    if (!is_field_value(value)) return "Invalid value for HTTP header " + name;
  }

  CURL* e = t.easy = curl_easy_init();
  if (!e) return "Cannot create an HTTP transfer";
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, r.protocols.c_str());
  if (r.address_guard) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    // A kept-alive connection would skip the guard: a guarded request opens its own.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  if (!r.use_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  if (o.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file->c_str());

  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(r.connect_timeout.value_or(o.connect_timeout).count()));
  const HttpStallLimit stall = r.stall_limit.value_or(o.stall_limit);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, stall.min_bytes_per_second);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(stall.window.count()));
  std::optional<std::chrono::milliseconds> whole = r.timeout;
  if (r.pace_limit && r.max_response_bytes) {
    // The pace taken at the largest body allowed: the longest such a request may take.
    const uint64_t rate = std::max<uint64_t>(1, r.pace_limit->min_average_bytes_per_second);
    const auto paced = r.pace_limit->grace + std::chrono::seconds(*r.max_response_bytes / rate + 1);
    if (!whole || paced < *whole) whole = paced;
  }
  if (whole) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, long(whole->count())));

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  // The request's own fields, then the defaults it does not override.
  auto add = [&](const std::string& name, const std::string& value) {
    // "Name;" is libcurl's way to send a field with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  };
  for (const auto& [name, value] : r.headers.fields()) add(name, value);
  for (const auto& [name, value] : o.default_headers.fields())
    if (!r.headers.has(name)) add(name, value);
  // "Name:" drops a field libcurl would add by itself: no form content type the caller did not
  // choose, and no 100-continue round trip before large bodies.
  // Not for a signed request: libcurl's signature would name the dropped fields as sent.
  if (!r.aws_sigv4) {
    if (!r.headers.has("Content-Type")) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    if (!r.headers.has("Expect")) t.header_list = curl_slist_append(t.header_list, "Expect:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

  if (r.aws_sigv4) {
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, r.aws_sigv4->provider.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, r.aws_sigv4->access_key_id.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, r.aws_sigv4->secret.c_str());
  }

  const bool sends_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (r.input_file) {
    t.input = std::fopen(r.input_file->c_str(), "rb");
    if (!t.input) return "Cannot read " + r.input_file->string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fileno(t.input), &st) != 0 || !S_ISREG(st.st_mode))
      return "Cannot read " + r.input_file->string() + ": not a file";
    const uint64_t size = uint64_t(st.st_size);
    if (r.input_offset > size || (r.input_length && *r.input_length > size - r.input_offset))
      return "Cannot read " + r.input_file->string() + ": it is shorter than the part to send";
    if (r.input_offset > 0 && ::fseeko(t.input, off_t(r.input_offset), SEEK_SET) != 0)
      return "Cannot read " + r.input_file->string() + ": " + std::strerror(errno);
    t.input_left = r.input_length.value_or(size - r.input_offset);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.input_left));
    if (r.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return {};
}

// The kind of failure of a transfer that ended without a response.
HttpFailure classify(CURL* easy, CURLcode code) {
  long request_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_READ_ERROR: return HttpFailure::InvalidRequest;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Before sending: a scheme that isn't allowed. After: a reply that isn't HTTP/1 or later.
      return request_bytes > 0 ? HttpFailure::BadResponse : HttpFailure::InvalidRequest;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR: return HttpFailure::Connect;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return HttpFailure::BadResponse;
    default: return HttpFailure::Other;
  }
}

// What a person reads when no connection could be had (offline, the name unknown, no answer), in
// place of the transfer library's own wording; nothing for any other failure.
std::optional<std::string> unreachable_words(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "its name could not be looked up. Check this PC's internet connection.";
    case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name could not be looked up. Check the proxy setting.";
    case CURLE_COULDNT_CONNECT: return "no connection could be made. Check this PC's internet connection.";
    case CURLE_OPERATION_TIMEDOUT: return "it did not answer in time. Check this PC's internet connection.";
    default: return std::nullopt;
  }
}

}  // namespace

// ---- the loop: libcurl's multi handle driven by an io_context on one thread

class HttpClient::Loop {
 public:
  explicit Loop(const HttpClientOptions& options) : options_(options) {
    global_init();
    multi_ = curl_multi_init();
    if (multi_) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Loop::socket_cb);
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Loop::timer_cb);
      curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Loop() {
    asio::post(io_, [this] { shutdown(); });
    thread_.join();
  }

  bool on_own_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  uint64_t submit(HttpRequest req, std::function<void(HttpOutcome)> done) {
    auto t = std::make_unique<Transfer>();
    t->req = std::move(req);
    t->done = std::move(done);
    const uint64_t ticket = t->ticket = next_ticket_.fetch_add(1) + 1;
    asio::post(io_, [this, t = std::move(t)]() mutable { begin(std::move(t)); });
    return ticket;
  }

  // Ends the transfer with this ticket, if it still runs, with `why`; returns once it has ended,
  // so that none of its request's callbacks runs afterwards. Not from the client's own thread.
  void cancel(uint64_t ticket, std::string why) {
    std::promise<void> ended;
    auto f = ended.get_future();
    asio::post(io_, [this, ticket, &why, &ended] {
      for (Transfer* t : transfers_)
        if (t->ticket == ticket) {
          if (t->error.empty()) t->error = std::move(why);
          finish(t, CURLE_ABORTED_BY_CALLBACK);
          break;
        }
      ended.set_value();
    });
    f.wait();
  }

 private:
  struct Sock {
    Sock(asio::io_context& io, curl_socket_t fd) : sd(io), fd(fd) {}
    ~Sock() { release(); }
    // libcurl owns the descriptor: stop watching it without closing it.
    void release() {
      alive = false;
      if (sd.is_open()) sd.release();
    }
    asio::posix::stream_descriptor sd;
    curl_socket_t fd;
    int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool waiting[2] = {false, false};
    bool alive = true;
  };
  enum Dir { kRead = 0, kWrite = 1 };

  static int socket_cb(CURL* easy, curl_socket_t fd, int what, void* userp, void*) {
    static_cast<Loop*>(userp)->on_socket(easy, fd, what);
    return 0;
  }
  static int timer_cb(CURLM*, long ms, void* userp) {
    static_cast<Loop*>(userp)->on_timer(ms);
    return 0;
  }

  void on_socket(CURL* easy, curl_socket_t fd, int what) {
    auto it = socks_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != socks_.end()) {
        it->second->release();
        socks_.erase(it);
      }
      return;
    }
    if (it == socks_.end()) {
      auto s = std::make_shared<Sock>(io_, fd);
      boost::system::error_code ec;
      s->sd.assign(fd, ec);
      if (ec) {
        fail_later(easy, "Cannot watch a connection: " + ec.message());
        return;
      }
      it = socks_.emplace(fd, std::move(s)).first;
    }
    auto s = it->second;
    s->want = what;
    if (what & CURL_POLL_IN) arm(s, kRead);
    if (what & CURL_POLL_OUT) arm(s, kWrite);
  }

  // Waits until the socket is ready in that direction. The reactor reports edges only, and libcurl
  // may leave data unread, so the current state is checked first.
  void arm(const std::shared_ptr<Sock>& s, Dir d) {
    if (s->waiting[d] || !s->alive) return;
    s->waiting[d] = true;
    pollfd p{s->fd, short(d == kRead ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, 0) > 0) {
      asio::post(io_, [this, s, d] { on_ready(s, d, {}); });
      return;
    }
    s->sd.async_wait(d == kRead ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                     [this, s, d](boost::system::error_code ec) { on_ready(s, d, ec); });
  }

  void on_ready(const std::shared_ptr<Sock>& s, Dir d, boost::system::error_code ec) {
    s->waiting[d] = false;
    if (!s->alive || !multi_ || ec == asio::error::operation_aborted) return;
    if (!(s->want & (d == kRead ? CURL_POLL_IN : CURL_POLL_OUT))) return;
    int flags = d == kRead ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (ec) flags |= CURL_CSELECT_ERR;
    int running = 0;
    curl_multi_socket_action(multi_, s->fd, flags, &running);
    check_done();
    if (s->alive && (s->want & (d == kRead ? CURL_POLL_IN : CURL_POLL_OUT))) arm(s, d);
  }

  void on_timer(long ms) {
    const uint64_t gen = ++timer_gen_;
    timer_.cancel();
    if (ms < 0) return;
    if (ms == 0) {
      // libcurl must not be re-entered from its own callback.
      asio::post(io_, [this, gen] {
        if (gen == timer_gen_) on_timeout();
      });
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(ms));
    timer_.async_wait([this, gen](boost::system::error_code ec) {
      if (!ec && gen == timer_gen_) on_timeout();
    });
  }

  void on_timeout() {
    if (!multi_) return;
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    check_done();
  }

  void check_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      const CURLcode code = msg->data.result;
      finish(t, code);  // invalidates msg
    }
  }

  void begin(std::unique_ptr<Transfer> t) {
    if (closed_) return complete(std::move(t), err("HTTP client closed"));
    if (!multi_) return complete(std::move(t), err("HTTP client unavailable"));
    if (auto why = configure(*t, options_); !why.empty())
      return complete(std::move(t), err(why), HttpFailure::InvalidRequest);
    t->id = ++next_id_;
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK)
      return complete(std::move(t), err("Cannot start an HTTP transfer"));
    transfers_.insert(t.release());
  }

  void fail_later(CURL* easy, std::string why) {
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (!t) return;
    if (t->error.empty()) t->error = std::move(why);
    asio::post(io_, [this, t, id = t->id] {
      if (transfers_.count(t) && t->id == id) finish(t, CURLE_ABORTED_BY_CALLBACK);
    });
  }

  void finish(Transfer* raw, CURLcode code) {
    curl_multi_remove_handle(multi_, raw->easy);
    transfers_.erase(raw);
    std::unique_ptr<Transfer> t(raw);

    if (code == CURLE_OK && t->error.empty()) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->resp.status = int(status);
      // A successful empty body still makes the (empty) file.
      if (t->req.output_file && t->resp.success() && !t->file) t->open_file();
      if (t->file) {
        // The whole body takes the file's name, with the bits a file there had; unflushed, since
        // this thread serves every other transfer meanwhile.
        Status s = t->file->commit(t->file->kept_bits(), true, false);
        if (!s && t->error.empty()) t->error = "Cannot write " + t->req.output_file->string() + ": " + s.error();
        t->file.reset();
      }
    }
    if (code == CURLE_OK && t->error.empty()) {
      HttpResponse resp = std::move(t->resp);
      return complete(std::move(t), std::move(resp), HttpFailure::None);
    }

    std::string why = !t->error.empty()     ? t->error
                      : !t->refused.empty() ? t->refused
                      : t->errbuf[0]        ? std::string(trim(t->errbuf))
                                            : std::string(curl_easy_strerror(code));
    if (t->error.empty() && t->refused.empty()) {
      if (auto words = unreachable_words(code)) {
        const std::string host = split_url(t->req.url).host();
        why = "Couldn't reach " + (host.empty() ? t->req.url : host) + ": " + *words;
      }
    }
    const HttpFailure kind = !t->error.empty() ? t->failure : classify(t->easy, code);
    // A body that did not arrive whole never takes the name: its temporary goes.
    t->file.reset();
    complete(std::move(t), err(std::move(why)), kind);
  }

  void complete(std::unique_ptr<Transfer> t, Result<HttpResponse> r, HttpFailure kind = HttpFailure::Other) {
    auto done = std::move(t->done);
    t.reset();
    if (done) done(HttpOutcome{std::move(r), kind});
  }

  void shutdown() {
    closed_ = true;
    while (!transfers_.empty()) {
      Transfer* t = *transfers_.begin();
      t->error = "HTTP client closed";
      finish(t, CURLE_ABORTED_BY_CALLBACK);
    }
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    for (auto& [fd, s] : socks_) s->release();
    socks_.clear();
    timer_.cancel();
    io_.stop();
  }

  const HttpClientOptions& options_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  asio::steady_timer timer_{io_};
  uint64_t timer_gen_ = 0;
  uint64_t next_id_ = 0;
  std::atomic<uint64_t> next_ticket_{0};
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Sock>> socks_;
  std::unordered_set<Transfer*> transfers_;
  bool closed_ = false;
  std::thread thread_;
};

// ---- HttpClient

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), loop_(std::make_unique<Loop>(options_)) {}

HttpClient::~HttpClient() = default;

uint64_t HttpClient::start(HttpRequest request, std::function<void(HttpOutcome)> done) {
  return loop_->submit(std::move(request), std::move(done));
}

Task<HttpOutcome> HttpClient::exchange(HttpRequest request) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(HttpOutcome)>(
      [this](auto handler, HttpRequest req) {
        auto wait = OutsideWait<decltype(handler)>::make(std::move(handler));
        // Once the request is submitted it may be answered, the coroutine resumed and this client
        // gone (many callers own theirs) before the next line runs: nothing of `this` after it.
        Loop* loop = loop_.get();
        const uint64_t ticket = loop->submit(std::move(req), [wait](HttpOutcome r) { wait->complete(std::move(r)); });
        // A runtime that stops first ends the transfer before the coroutine that lent it its
        // callbacks and its buffers goes.
        wait->on_abandon([loop, ticket] { loop->cancel(ticket, "The program is stopping"); });
      },
      asio::use_awaitable, std::move(request));
}

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  HttpOutcome o = co_await exchange(std::move(request));
  co_return std::move(o.result);
}

Result<HttpResponse> HttpClient::send_blocking(HttpRequest request) {
  if (loop_->on_own_thread()) return err("send_blocking called on the HTTP client's own thread");
  auto promise = std::make_shared<std::promise<Result<HttpResponse>>>();
  auto future = promise->get_future();
  start(std::move(request), [promise](HttpOutcome r) { promise->set_value(std::move(r.result)); });
  return future.get();
}

HttpClient& shared_http_client() {
  // Built once, by whichever caller comes first; never destroyed, so its requests may run until
  // the process ends.
  static HttpClient* const client = [] {
    HttpClientOptions o;
    o.default_headers = {
        {"Accept", "application/json"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0"},
    };
    return new HttpClient(std::move(o));
  }();
  return *client;
}

std::string couldnt_reach(std::string_view what, std::string_view error) {
  constexpr std::string_view kPrefix = "Couldn't reach ";
  const std::string head = std::string(kPrefix) + std::string(what);
  const size_t colon = error.starts_with(kPrefix) ? error.find(": ", kPrefix.size()) : std::string_view::npos;
  if (colon == std::string_view::npos) return head + ": " + std::string(error);
  const std::string_view host = error.substr(kPrefix.size(), colon - kPrefix.size());
  const std::string_view why = error.substr(colon + 2);
  const bool named = what == host || (what.starts_with(host) && what.size() > host.size() && what[host.size()] == ' ');
  return head + ": " + (named ? "" : std::string(host) + ": ") + std::string(why);
}

}  // namespace kw
