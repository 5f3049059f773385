#pragma once
// How the mods subsystem talks to the Modrinth API and fetches the files it names.
//
// API requests (browse, install, modpack) go under the endpoint "modrinth" + "/v2" through the
// shared HTTP client with its default headers. A request that cannot be sent fails with
// "Failed to reach Modrinth: {}"; callers test the status themselves and word their own message
// with http_status_text. A body that does not read as the expected record fails with the client's
// short decode text, never the JSON reader's detail.
//
// File downloads (jars, packs, pack files) are checked: the URL must be https and may not lead to
// this machine or a private network (lib/outside_target.h), a non-2xx answer is refused, the body
// is capped, and its size and checksums must match what Modrinth or the pack index lists.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/outside_target.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"

namespace kw {

class App;

// Size limits of what an install fetches and unpacks.
struct ContentLimits {
  std::uint64_t max_file_bytes = std::uint64_t(512) << 20;      // one downloaded jar or pack file
  std::uint64_t max_pack_bytes = std::uint64_t(1) << 30;        // one .mrpack archive
  std::uint64_t max_entry_bytes = std::uint64_t(1) << 30;       // one unpacked archive entry
  std::uint64_t max_unpacked_bytes = std::uint64_t(16) << 30;   // all files a modpack install writes
  std::uint64_t max_api_reply_bytes = std::uint64_t(64) << 20;  // one API reply
};

// The text that stands for a body that could not be decoded as its record.
inline constexpr const char* kDecodeErrorText = "error decoding response body";

// The API root: the endpoint "modrinth" followed by "/v2".
std::string modrinth_api_root(App& app);

// GET {root}{path} through the shared client, within an API reply's cap and the App's download
// pace; "Failed to reach Modrinth: {}" when no reply came.
Task<Result<HttpResponse>> modrinth_get(App& app, std::string path);

// How long a rate-limited reply (429) asks to wait: its Retry-After (seconds), else its
// X-Ratelimit-Reset (seconds until the limit's window resets); none when neither is a number.
std::optional<std::chrono::seconds> modrinth_retry_after(const HttpResponse& resp);
// "Modrinth is rate-limiting requests - try again in {n} seconds." ("… try again later." without a
// time).
std::string modrinth_rate_limit_text(std::optional<std::chrono::seconds> wait);
// The message of a reply that is no answer: `prefix` and the status text, and for a 429 ". " and
// the rate-limit text.
std::string modrinth_status_error(std::string_view prefix, const HttpResponse& resp);

// The reply's body read as T, or kDecodeErrorText.
template <class T>
Result<T> read_reply(const HttpResponse& resp) {
  auto r = json::from_text<T>(resp.body);
  if (!r) return err(kDecodeErrorText);
  return r;
}

// What a downloaded file must be, as its listing says; absent values are not checked.
struct ExpectedFile {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  std::optional<std::uint64_t> size;
};

// The outcome of a checked download. On failure `error` is the cause and `while_reading` tells a
// failure of the body (its size or checksums) from one of the request (address refused, no answer,
// a non-2xx status, more than the limit).
struct Download {
  std::string bytes;  // empty when the body went to a file
  std::string error;
  bool while_reading = false;
  bool ok() const { return error.empty(); }
};

OutsideTargetPolicy outside_target_policy(const App& app);

// Downloads `url` through `client` with `request`'s headers, checked as above: at most `max_bytes`,
// at the App's download pace (lib/download_limits.h). With `to_file` the body is written there (and
// the file removed again when the download fails).
Task<Download> download_checked(App& app, HttpClient& client, HttpRequest request, const ExpectedFile& expected,
                                std::uint64_t max_bytes, std::optional<std::filesystem::path> to_file = std::nullopt);

}  // namespace kw
