#include "backup/cloud.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/app.h"
#include "lib/hex.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "settings/credentials.h"
#include "settings/field_limits.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

std::mutex timings_mu;
CloudUploadTimings upload_timings;
CloudUploadSizes upload_sizes;
std::function<void(const HttpRequest&)> request_watch;

CloudUploadTimings current_timings() {
  std::lock_guard lock(timings_mu);
  return upload_timings;
}

CloudUploadSizes current_sizes() {
  std::lock_guard lock(timings_mu);
  return upload_sizes;
}

// The most parts one multipart upload may have.
constexpr uint64_t kMaxParts = 10000;

// RFC 3986 percent-encoding of everything but the unreserved characters (and "/" when kept).
std::string uri_encode(std::string_view s, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (keep_slash && c == '/')) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Whether a URL's host names this computer: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = ascii_lower(host);
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The endpoint as an https address, or an http one on this computer (the secret key signs every
// request, and the archives travel in the clear over http), without a trailing "/"; none when it is
// not one.
std::optional<std::string> endpoint_base(const std::string& endpoint) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return std::nullopt;
  if (s == "http") {
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    const bool loopback = is_loopback_host(host);
    curl_free(host);
    if (!loopback) return std::nullopt;
  }
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The SHA-256 of `length` bytes of the file from `offset` on (all of it from there when none).
std::optional<std::string> sha256_of_file(const fs::path& path, uint64_t offset = 0,
                                          std::optional<uint64_t> length = std::nullopt) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  if (offset > 0 && ::fseeko(f.get(), off_t(offset), SEEK_SET) != 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(size_t(1) << 20);
  uint64_t left = length.value_or(UINT64_MAX);
  while (left > 0) {
    const size_t want = size_t(std::min<uint64_t>(buf.size(), left));
    const size_t n = std::fread(buf.data(), 1, want, f.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return std::nullopt;
    left -= n;
    if (n < want) break;
  }
  if (std::ferror(f.get()) || (length && left > 0)) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  return hex_encode(std::span<const uint8_t>(digest, len));
}

std::optional<std::string> sha256_of_text(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return hex_encode(std::span<const uint8_t>(digest, len));
}

constexpr const char* kUploadDeadlineText = "the upload did not finish within its time limit";

// The error of a request that got no response.
std::string failure_text(const HttpOutcome& o) {
  switch (o.failure) {
    case HttpFailure::InvalidRequest: return "failed to construct request";
    case HttpFailure::Timeout: return "request has timed out";
    case HttpFailure::BadResponse: return "response error";
    case HttpFailure::TooLarge:
      return "response error: the reply is larger than " + std::to_string(kMaxCloudReplyBytes) + " bytes";
    default: return "dispatch failure";
  }
}

// What the upload needs from the disk and the credential store (blocking work).
struct Prepared {
  std::optional<std::string> error;
  std::string secret;
  uint64_t size = 0;
  std::string sha256;  // of the whole archive, when it goes in one PUT
};

Prepared prepare(App& app, const std::string& folder, const fs::path& archive, uint64_t multipart_threshold) {
  auto failed = [](std::string why) {
    Prepared p;
    p.error = std::move(why);
    return p;
  };
  auto id = get_server_id(app, folder);
  if (!id) return failed(id.error());
  auto secret = s3_secret_key_entry(*id).get(app);
  if (!secret) return failed(secret.error());
  if (!*secret) return failed("Cloud backup is enabled but no secret access key has been saved.");
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return failed("IO error");
  if (uint64_t(st.st_size) > multipart_threshold) return {std::nullopt, **secret, uint64_t(st.st_size), ""};
  auto sha = sha256_of_file(archive);
  if (!sha) return failed("IO error");
  return {std::nullopt, **secret, uint64_t(st.st_size), *sha};
}

std::string empty_payload_sha256() { return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"; }

}  // namespace

void set_cloud_upload_timings(CloudUploadTimings timings) {
  std::lock_guard lock(timings_mu);
  upload_timings = timings;
}

void set_cloud_request_watch_for_tests(std::function<void(const HttpRequest&)> watch) {
  std::lock_guard lock(timings_mu);
  request_watch = std::move(watch);
}

CloudBackupSettings get_cloud_backup_settings(const std::string& folder) {
  const ServerConfig c = load_server_config(folder);
  return {c.cloud_backup_enabled, c.cloud_backup_endpoint.value_or(""), c.cloud_backup_region.value_or(""),
          c.cloud_backup_bucket.value_or(""), c.cloud_backup_access_key_id.value_or("")};
}

Status set_cloud_backup_settings(const std::string& folder, bool enabled, const std::string& endpoint,
                                 const std::string& region, const std::string& bucket,
                                 const std::string& access_key_id) {
  const auto endpoint_given = trimmed_or_none(endpoint), region_given = trimmed_or_none(region),
             bucket_given = trimmed_or_none(bucket), key_id_given = trimmed_or_none(access_key_id);
  if (endpoint_given)
    if (auto p = text_length_problem("The cloud backup endpoint", *endpoint_given, kMaxAddressBytes))
      return err(std::move(*p));
  if (endpoint_given && ascii_lower(*endpoint_given).starts_with("http://") && !endpoint_base(*endpoint_given))
    return err("The cloud backup endpoint must be an https address (plain http only to this computer).");
  if (region_given)
    if (auto p = text_length_problem("The cloud backup region", *region_given, kMaxKeyTextBytes))
      return err(std::move(*p));
  if (bucket_given)
    if (auto p = bucket_name_problem(*bucket_given)) return err(std::move(*p));
  if (key_id_given)
    if (auto p = text_length_problem("The access key ID", *key_id_given, kMaxKeyTextBytes)) return err(std::move(*p));
  return update_server_config(folder, [&](ServerConfig& c) {
    c.cloud_backup_enabled = enabled;
    c.cloud_backup_endpoint = endpoint_given;
    c.cloud_backup_region = region_given;
    c.cloud_backup_bucket = bucket_given;
    c.cloud_backup_access_key_id = key_id_given;
  });
}

Result<bool> has_s3_secret_key(App& app, const std::string& folder) {
  auto id = get_server_id(app, folder);
  if (!id) return std::move(id).take_error();
  auto secret = s3_secret_key_entry(*id).get(app);
  if (!secret) return std::move(secret).take_error();
  return secret->has_value();
}

Status save_s3_secret_key(App& app, const std::string& folder, const std::string& key) {
  if (auto p = text_length_problem("The secret access key", key, kMaxKeyTextBytes)) return err(std::move(*p));
  auto id = get_server_id(app, folder);
  if (!id) return std::move(id).take_error();
  return s3_secret_key_entry(*id).set(app, key);
}

Status clear_s3_secret_key(App& app, const std::string& folder) {
  auto id = get_server_id(app, folder);
  if (!id) return std::move(id).take_error();
  return s3_secret_key_entry(*id).remove(app);
}

std::string cloud_object_key(const std::string& folder, const std::string& archive_name) {
  fs::path p(folder);
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string name = p.filename().string();
  // A folder written with Windows separators keeps its last component too.
  while (!name.empty() && name.back() == '\\') name.pop_back();
  if (size_t bs = name.find_last_of('\\'); bs != std::string::npos) name = name.substr(bs + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) name = "server";
  return name + "/" + archive_name;
}

namespace {

// How long `bytes` take at the slowest rate an upload is given.
std::chrono::milliseconds time_to_send(const CloudUploadTimings& timings, uint64_t bytes) {
  const uint64_t rate = std::max<uint64_t>(1, timings.min_bytes_per_second);
  return std::chrono::milliseconds(std::min<uint64_t>(bytes / rate, uint64_t(1) << 40) * 1000);
}

// One upload's requests: signed, capped, each with its deadline and none past the upload's.
struct Uploader {
  HttpClient& client;
  HttpRequest::AwsSigV4 signing;
  CloudUploadTimings timings;
  std::chrono::steady_clock::time_point deadline;
  std::function<void(const HttpRequest&)> watch;

  HttpRequest request(std::string method, std::string url, std::string payload_sha256, uint64_t bytes) const {
    HttpRequest r(std::move(method), std::move(url));
    r.headers.set("x-amz-content-sha256", std::move(payload_sha256));
    r.aws_sigv4 = signing;
    r.max_response_bytes = kMaxCloudReplyBytes;
    r.timeout = timings.deadline_base + time_to_send(timings, bytes);
    return r;
  }

  // The request sent with what is left of the upload's time as its deadline when that is shorter;
  // once the upload's deadline has passed, nothing is sent (a time-out). What is left is rounded up
  // to the millisecond: a request cut short by it then ends at the upload's deadline, never just
  // before it, and its time-out is named as the upload's.
  Task<HttpOutcome> exchange(HttpRequest r) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return HttpOutcome{err(kUploadDeadlineText), HttpFailure::Timeout};
    if (!r.timeout || left < *r.timeout) r.timeout = left;
    if (watch) watch(r);
    co_return co_await client.exchange(std::move(r));
  }

  // The error of a request that got no response: the upload's deadline when that is what ended it.
  std::string failure(const HttpOutcome& o) const {
    if (o.failure == HttpFailure::Timeout && std::chrono::steady_clock::now() >= deadline) return kUploadDeadlineText;
    return failure_text(o);
  }
};

// The text of the first "<tag>…</tag>" of an XML reply.
std::optional<std::string> xml_element(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const size_t a = xml.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = xml.find(close, a + open.size());
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(a + open.size(), b - a - open.size()));
}

std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// How a try at one object name ended.
enum class Sent { Done, Taken };

// One PutObject of the whole archive.
Task<Result<Sent>> put_whole(const Uploader& up, const std::string& url, const fs::path& archive,
                             const Prepared& prepared) {
  HttpRequest put = up.request("PUT", url, prepared.sha256, prepared.size);
  put.headers.set("If-None-Match", "*");  // where the service supports it, never replace an object
  put.input_file = archive;
  HttpOutcome sent = co_await up.exchange(std::move(put));
  if (!sent.result) co_return err(up.failure(sent));
  if (sent.result->status == 412) co_return Sent::Taken;
  if (!sent.result->success()) co_return err("service error");
  co_return Sent::Done;
}

// The parts and the completion of the multipart upload `id` (already encoded for the query).
Task<Result<Sent>> send_parts(App& app, const Uploader& up, const std::string& url, const std::string& id,
                              const fs::path& archive, uint64_t size, uint64_t part_size) {
  std::string parts_xml;
  const uint64_t count = (size + part_size - 1) / part_size;
  for (uint64_t n = 1; n <= count; ++n) {
    const uint64_t offset = (n - 1) * part_size;
    const uint64_t length = std::min(part_size, size - offset);
    auto hash = [archive, offset, length] { return sha256_of_file(archive, offset, length); };
    std::optional<std::string> sha = co_await app.runtime().run_blocking(std::move(hash));
    if (!sha) co_return err("IO error");
    HttpRequest part = up.request("PUT", url + "?partNumber=" + std::to_string(n) + "&uploadId=" + id, *sha, length);
    part.input_file = archive;
    part.input_offset = offset;
    part.input_length = length;
    HttpOutcome sent = co_await up.exchange(std::move(part));
    if (!sent.result) co_return err(up.failure(sent));
    if (!sent.result->success()) co_return err("service error");
    const std::optional<std::string> etag = sent.result->headers.get("ETag");
    if (!etag || etag->empty()) co_return err("response error");
    parts_xml += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + xml_text(*etag) + "</ETag></Part>";
  }
  const std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + parts_xml +
                           "</CompleteMultipartUpload>";
  HttpRequest complete = up.request("POST", url + "?uploadId=" + id, *sha256_of_text(body), body.size());
  complete.headers.set("Content-Type", "application/xml");
  complete.headers.set("If-None-Match", "*");
  complete.body = body;
  HttpOutcome done = co_await up.exchange(std::move(complete));
  if (!done.result) co_return err(up.failure(done));
  if (done.result->status == 412) co_return Sent::Taken;
  // A completion can fail after its 200 status was sent: the error is then the body.
  if (!done.result->success() || done.result->body.find("<Error>") != std::string::npos) co_return err("service error");
  co_return Sent::Done;
}

// A multipart upload: CreateMultipartUpload, UploadPart for each part (its own payload hash), then
// CompleteMultipartUpload; AbortMultipartUpload when any step fails, so no parts stay behind.
Task<Result<Sent>> put_in_parts(App& app, const Uploader& up, const std::string& url, const fs::path& archive,
                                uint64_t size, uint64_t part_size) {
  HttpRequest create = up.request("POST", url + "?uploads=", empty_payload_sha256(), 0);
  create.headers.set("Content-Type", "application/zip");
  HttpOutcome created = co_await up.exchange(std::move(create));
  if (!created.result) co_return err(up.failure(created));
  if (!created.result->success()) co_return err("service error");
  const std::optional<std::string> upload_id = xml_element(created.result->body, "UploadId");
  if (!upload_id || upload_id->empty()) co_return err("response error");
  const std::string id = uri_encode(*upload_id, false);

  Result<Sent> r = co_await send_parts(app, up, url, id, archive, size, part_size);
  if (r && *r == Sent::Done) co_return std::move(r);
  // Best effort: the failure the user hears of is the upload's, not the clean-up's.
  (void)co_await up.client.exchange(up.request("DELETE", url + "?uploadId=" + id, empty_payload_sha256(), 0));
  co_return std::move(r);
}

}  // namespace

Task<Status> upload_backup_to_cloud(App& app, std::string folder, fs::path archive, std::string archive_name) {
  const CloudBackupSettings s = get_cloud_backup_settings(folder);
  if (!s.enabled) co_return ok();
  if (s.endpoint.empty() || s.bucket.empty() || s.access_key_id.empty())
    co_return err("Cloud backup is enabled but not fully configured (endpoint/bucket/access key).");

  const CloudUploadSizes sizes = current_sizes();
  auto work = [&app, folder, archive, threshold = sizes.multipart_threshold] {
    return prepare(app, folder, archive, threshold);
  };
  Prepared prepared = co_await app.runtime().run_blocking(std::move(work));
  if (prepared.error) co_return err(*prepared.error);
  const bool multipart = prepared.size > sizes.multipart_threshold;
  const uint64_t part_size = std::max({sizes.part_size, uint64_t(1), (prepared.size + kMaxParts - 1) / kMaxParts});

  const auto base = endpoint_base(s.endpoint);
  if (!base) co_return err("failed to construct request");
  const std::string region = s.region.empty() ? "auto" : s.region;
  const CloudUploadTimings t = current_timings();
  std::function<void(const HttpRequest&)> watch;
  {
    std::lock_guard lock(timings_mu);
    watch = request_watch;
  }
  HttpClientOptions options;
  options.connect_timeout = t.connect;
  options.stall_limit = HttpStallLimit{1, t.stall};
  HttpClient client(options);
  // The upload's time starts once the archive is looked at and the key read (which may wait for the
  // user to unlock the keyring).
  const auto deadline = std::chrono::steady_clock::now() + t.upload_deadline_base + time_to_send(t, prepared.size);
  const Uploader up{
      client, {"aws:amz:" + region + ":s3", s.access_key_id, prepared.secret}, t, deadline, std::move(watch)};

  // The archive's name, then with "-2", "-3"... until one is free in the bucket.
  const size_t dot = archive_name.rfind(".zip");
  for (int n = 1; n <= 20; ++n) {
    const std::string name = n == 1 || dot == std::string::npos
                                 ? archive_name
                                 : archive_name.substr(0, dot) + "-" + std::to_string(n) + archive_name.substr(dot);
    const std::string url =
        *base + "/" + uri_encode(s.bucket, false) + "/" + uri_encode(cloud_object_key(folder, name), true);

    HttpOutcome seen = co_await up.exchange(up.request("HEAD", url, empty_payload_sha256(), 0));
    if (!seen.result) co_return err(up.failure(seen));
    if (seen.result->status == 200) continue;  // taken: another server's archive of the same second

    Result<Sent> sent = multipart ? co_await put_in_parts(app, up, url, archive, prepared.size, part_size)
                                  : co_await put_whole(up, url, archive, prepared);
    if (!sent) co_return std::move(sent).take_error();
    if (*sent == Sent::Taken) continue;
    co_return ok();
  }
  co_return err("service error");
}

void set_cloud_upload_sizes(CloudUploadSizes sizes) {
  std::lock_guard lock(timings_mu);
  upload_sizes = sizes;
}

}  // namespace kw
