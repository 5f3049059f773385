/*
 * Sends requests to the Modrinth API and fetches the files it lists, turning failures into
 * readable text. API replies come back whatever their status, so callers test success themselves
 * and can word a refusal with the status and rate-limit helpers. A file download runs in a fixed
 * order: the address is judged, the request is guarded and capped, the body arrives in memory or
 * in a file, and only then are its size and checksum compared with the listing. No state is kept
 * here between calls.
 */
#include "modrinth/api.h"

#include <system_error>

#include "lib/app.h"
#include "lib/digest.h"
#include "lib/download_limits.h"
#include "lib/http_status.h"

namespace kw {

namespace {

// Changes ASCII letters only, whatever the locale. A listed checksum may be written in capitals,
// while mismatch compares it with the computed digest as exact text.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// Compares what was received with the listing: size first, then the strongest checksum listed.
std::optional<std::string> mismatch(const ExpectedFile& expected, std::uint64_t size,
                                    const std::function<Result<std::string>(DigestKind)>& digest) {
  if (expected.size && *expected.size != size)
    return "received " + std::to_string(size) + " bytes where " + std::to_string(*expected.size) + " were listed";
  const std::pair<const std::optional<std::string>*, DigestKind> checks[] = {{&expected.sha512, DigestKind::Sha512},
                                                                             {&expected.sha1, DigestKind::Sha1}};
  // The array order puts SHA-512 first; SHA-1 is reached only when SHA-512 is absent or empty.
  // With neither listed, nothing beyond the size is compared.
  for (auto [want, kind] : checks) {
    if (!*want || (*want)->empty()) continue;
    auto got = digest(kind);
    // A digest that cannot be computed counts as a mismatch, so the caller rejects the file
    // instead of accepting it unchecked.
    if (!got) return got.error();
    if (*got != lower(**want))
      return std::string("its ") + (kind == DigestKind::Sha512 ? "SHA-512" : "SHA-1") +
             " checksum does not match the listed one";
    return std::nullopt;  // one listed checksum is enough
  }
  return std::nullopt;
}

}  // namespace

std::string modrinth_api_root(App& app) { return app.endpoints().get("modrinth") + "/v2"; }

Task<Result<HttpResponse>> modrinth_get(App& app, std::string path) {
  HttpRequest req("GET", modrinth_api_root(app) + path);
  limit_download(app, req, ContentLimits{}.max_api_reply_bytes);
  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) co_return err("Failed to reach Modrinth: " + resp.error());
  co_return resp;
}

std::optional<std::chrono::seconds> modrinth_retry_after(const HttpResponse& resp) {
  for (const char* name : {"Retry-After", "X-Ratelimit-Reset"}) {
    const std::optional<std::string> v = resp.headers.get(name);
    // At most nine digits keeps std::stoll far from overflow. A longer value, or a Retry-After
    // given as an HTTP date, moves on to the next header.
    if (!v || v->empty() || v->size() > 9) continue;
    if (v->find_first_not_of("0123456789") != std::string::npos) continue;
    return std::chrono::seconds(std::stoll(*v));
  }
  return std::nullopt;
}

std::string modrinth_rate_limit_text(std::optional<std::chrono::seconds> wait) {
  if (!wait) return "Modrinth is rate-limiting requests - try again later.";
  // A wait of 0 is worded as "1 second", so the text never tells the user to retry in 0 seconds.
  const long long n = std::max<long long>(1, wait->count());
  return "Modrinth is rate-limiting requests - try again in " + std::to_string(n) + (n == 1 ? " second." : " seconds.");
}

std::string modrinth_status_error(std::string_view prefix, const HttpResponse& resp) {
  std::string text = std::string(prefix) + http_status_text(resp.status);
  if (resp.status == 429) text += ". " + modrinth_rate_limit_text(modrinth_retry_after(resp));
  return text;
}

OutsideTargetPolicy outside_target_policy(const App& app) { return {app.options().allow_loopback_targets}; }

Task<Download> download_checked(App& app, HttpClient& client, HttpRequest request, const ExpectedFile& expected,
                                std::uint64_t max_bytes, std::optional<std::filesystem::path> to_file) {
  Download d;
  const OutsideTargetPolicy policy = outside_target_policy(app);
  if (Status s = check_outside_url(request.url, policy); !s) {
    d.error = s.error();
    co_return d;
  }
  guard_outside_request(request, policy);
  limit_download(app, request, max_bytes);
  // Copied, not moved: to_file is still needed after the request is handed to the client, for the
  // size, the digest and the removal.
  request.output_file = to_file;
  auto drop_file = [&] {
    std::error_code ec;
    if (to_file) std::filesystem::remove(*to_file, ec);
  };
  Result<HttpResponse> resp = co_await client.send(std::move(request));
  if (!resp) {
    d.error = resp.error();
    co_return d;
  }
  if (!resp->success()) {
    drop_file();
    d.error = "the server answered " + http_status_text(resp->status);
    co_return d;
  }
  std::optional<std::string> bad;
  if (to_file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*to_file, ec);
    // A size that cannot be read is handled like a mismatch: the file is removed and the system's
    // text becomes the cause.
    if (ec) bad = ec.message();
    else bad = mismatch(expected, size, [&](DigestKind k) { return digest_file_hex(k, *to_file); });
  } else {
    bad = mismatch(expected, resp->body.size(),
                   [&](DigestKind k) -> Result<std::string> { return digest_hex(k, resp->body); });
  }
  if (bad) {
    drop_file();
    d.error = "the downloaded file is not the one listed: " + *bad;
    d.while_reading = true;
    co_return d;
  }
  d.bytes = std::move(resp->body);
  co_return d;
}

}  // namespace kw
