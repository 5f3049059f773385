#include "backup/cloud.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/app.h"
#include "lib/hex.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

std::mutex timings_mu;
CloudUploadTimings upload_timings;

CloudUploadTimings current_timings() {
  std::lock_guard lock(timings_mu);
  return upload_timings;
}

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

std::optional<std::string> sha256_of_file(const fs::path& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(size_t(1) << 20);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return std::nullopt;
    if (n < buf.size()) break;
  }
  if (std::ferror(f.get())) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  return hex_encode(std::span<const uint8_t>(digest, len));
}

const char* failure_text(HttpFailure f) {
  switch (f) {
    case HttpFailure::InvalidRequest: return "failed to construct request";
    case HttpFailure::Timeout: return "request has timed out";
    case HttpFailure::BadResponse: return "response error";
    default: return "dispatch failure";
  }
}

// What the upload needs from the disk and the credential store (blocking work).
struct Prepared {
  std::optional<std::string> error;
  std::string secret;
  uint64_t size = 0;
  std::string sha256;
};

Prepared prepare(App& app, const std::string& folder, const fs::path& archive) {
  auto failed = [](std::string why) {
    Prepared p;
    p.error = std::move(why);
    return p;
  };
  auto id = get_server_id(folder);
  if (!id) return failed(id.error());
  auto secret = s3_secret_key_entry(*id).get(app);
  if (!secret) return failed(secret.error());
  if (!*secret) return failed("Cloud backup is enabled but no secret access key has been saved.");
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return failed("IO error");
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

CloudBackupSettings get_cloud_backup_settings(const std::string& folder) {
  const ServerConfig c = load_server_config(folder);
  return {c.cloud_backup_enabled, c.cloud_backup_endpoint.value_or(""), c.cloud_backup_region.value_or(""),
          c.cloud_backup_bucket.value_or(""), c.cloud_backup_access_key_id.value_or("")};
}

Status set_cloud_backup_settings(const std::string& folder, bool enabled, const std::string& endpoint,
                                 const std::string& region, const std::string& bucket,
                                 const std::string& access_key_id) {
  const auto endpoint_given = trimmed_or_none(endpoint);
  if (endpoint_given && ascii_lower(*endpoint_given).starts_with("http://") && !endpoint_base(*endpoint_given))
    return err("The cloud backup endpoint must be an https address (plain http only to this computer).");
  return update_server_config(folder, [&](ServerConfig& c) {
    c.cloud_backup_enabled = enabled;
    c.cloud_backup_endpoint = trimmed_or_none(endpoint);
    c.cloud_backup_region = trimmed_or_none(region);
    c.cloud_backup_bucket = trimmed_or_none(bucket);
    c.cloud_backup_access_key_id = trimmed_or_none(access_key_id);
  });
}

Result<bool> has_s3_secret_key(App& app, const std::string& folder) {
  auto id = get_server_id(folder);
  if (!id) return std::move(id).take_error();
  auto secret = s3_secret_key_entry(*id).get(app);
  if (!secret) return std::move(secret).take_error();
  return secret->has_value();
}

Status save_s3_secret_key(App& app, const std::string& folder, const std::string& key) {
  auto id = get_server_id(folder);
  if (!id) return std::move(id).take_error();
  return s3_secret_key_entry(*id).set(app, key);
}

Status clear_s3_secret_key(App& app, const std::string& folder) {
  auto id = get_server_id(folder);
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

Task<Status> upload_backup_to_cloud(App& app, std::string folder, fs::path archive, std::string archive_name) {
  const CloudBackupSettings s = get_cloud_backup_settings(folder);
  if (!s.enabled) co_return ok();
  if (s.endpoint.empty() || s.bucket.empty() || s.access_key_id.empty())
    co_return err("Cloud backup is enabled but not fully configured (endpoint/bucket/access key).");

  auto work = [&app, folder, archive] { return prepare(app, folder, archive); };
  Prepared prepared = co_await app.runtime().run_blocking(std::move(work));
  if (prepared.error) co_return err(*prepared.error);

  const auto base = endpoint_base(s.endpoint);
  if (!base) co_return err("failed to construct request");
  const std::string region = s.region.empty() ? "auto" : s.region;
  const CloudUploadTimings t = current_timings();
  HttpClientOptions options;
  options.connect_timeout = t.connect;
  options.stall_limit = HttpStallLimit{1, t.stall};
  HttpClient client(options);
  const HttpRequest::AwsSigV4 signing{"aws:amz:" + region + ":s3", s.access_key_id, prepared.secret};

  // The archive's name, then with "-2", "-3"... until one is free in the bucket.
  const size_t dot = archive_name.rfind(".zip");
  for (int n = 1; n <= 20; ++n) {
    const std::string name = n == 1 || dot == std::string::npos
                                 ? archive_name
                                 : archive_name.substr(0, dot) + "-" + std::to_string(n) + archive_name.substr(dot);
    const std::string url =
        *base + "/" + uri_encode(s.bucket, false) + "/" + uri_encode(cloud_object_key(folder, name), true);

    HttpRequest head("HEAD", url);
    head.headers.set("x-amz-content-sha256", empty_payload_sha256());
    head.aws_sigv4 = signing;
    HttpOutcome seen = co_await client.exchange(std::move(head));
    if (!seen.result) co_return err(failure_text(seen.failure));
    if (seen.result->status == 200) continue;  // taken: another server's archive of the same second

    HttpRequest put("PUT", url);
    put.headers.set("x-amz-content-sha256", prepared.sha256);
    put.headers.set("If-None-Match", "*");  // where the service supports it, never replace an object
    put.input_file = archive;
    put.aws_sigv4 = signing;
    HttpOutcome sent = co_await client.exchange(std::move(put));
    if (!sent.result) co_return err(failure_text(sent.failure));
    if (sent.result->status == 412) continue;
    if (!sent.result->success()) co_return err("service error");
    co_return ok();
  }
  co_return err("service error");
}

}  // namespace kw
