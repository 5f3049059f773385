// Fuzz target: the local automation API's request reader (automation/local_api.h).
//
// The input is the bytes a client sends on one connection. They are read as the server reads a
// connection (read_local_api_request: the parser's limits, then Origin and Host), and the body of a
// request that reads is read as a POST /command body (read_local_api_command). Checked:
//  - a request is handed on only when it has no Origin header and one Host header, exactly
//    "127.0.0.1:39271" or "localhost:39271" (any case), as an independent parse of the same bytes
//    sees them; everything else is a 400, 403, 413 or nothing;
//  - a request's body is within the 64 KiB limit, its method and target are not empty;
//  - a refusal is a 400, 403 or 413 with a JSON error body;
//  - a console command read from a body is valid UTF-8.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/local_api.h"
#include "lib/text.h"
#include "lib/utf8.h"

namespace {

namespace http = boost::beast::http;
constexpr uint16_t kPort = 39271;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "local_api_request: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The Host and whether there is an Origin, as a parser of its own reads the bytes (none: no whole
// request).
struct Seen {
  bool whole = false;
  bool origin = false;
  size_t hosts = 0;
  std::string host;
};

Seen independent_read(std::string_view bytes) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(kw::kLocalApiBodyLimit);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < bytes.size() && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    if ((ec && ec != http::error::need_more) || !parser.got_some()) return {};
    ec = {};
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return {};
  }
  const auto& req = parser.get();
  return {true, req.find(http::field::origin) != req.end(), req.count(http::field::host),
          std::string(req[http::field::host])};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kw::LocalApiRead read = kw::read_local_api_request(bytes, kPort);
  if (read.request && read.refusal) fail("both a request and a refusal", bytes);
  if (read.refusal) {
    const unsigned status = read.refusal->status;
    if (status != 400 && status != 403 && status != 413) fail("refusal status", read.refusal->body);
    if (!read.refusal->body.starts_with(R"({"error":")")) fail("refusal body", read.refusal->body);
  }
  if (!read.request) return 0;

  const Seen seen = independent_read(bytes);
  if (!seen.whole) fail("a request from bytes that hold none", bytes);
  if (seen.origin) fail("a request with an Origin", bytes);
  if (seen.hosts != 1) fail("a request without exactly one Host", bytes);
  const std::string host = kw::ascii_lower(seen.host);
  if (host != "127.0.0.1:39271" && host != "localhost:39271") fail("a request for another Host", seen.host);

  const kw::LocalApiRequest& r = *read.request;
  if (r.method.empty() || r.target.empty()) fail("empty method or target", bytes);
  if (r.body.size() > kw::kLocalApiBodyLimit) fail("body over the limit", bytes);
  if (auto command = kw::read_local_api_command(r.body); command && !kw::is_valid_utf8(*command))
    fail("a command that is not UTF-8", *command);
  return 0;
}
