/*
 * Points one DNS A record at this PC's current public address. An update first learns the address,
 * then takes the record's lock and makes three Cloudflare calls in a fixed order: the zone's id by
 * domain, the record's id within that zone, and the write those ids lead to. The calls share one
 * request builder and one reader, which turns the body into a typed reply whose success field the
 * update then checks. The table of locks is the state shared between runs.
 */
#include "cloudflare/cloudflare.h"

#include <map>
#include <memory>
#include <mutex>

#include "lib/app.h"
#include "lib/async_lock.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/url.h"
#include "network/public_ip.h"
#include "records/json.h"

namespace kw {

namespace {

// The replies, read strictly: every listed key required, of its type (null is not a list), a key
// given twice refused, other keys ignored, the array form accepted.
struct CfError {
  std::string message;
};
KW_RECORD(CfError, "CfError", KW_REQUIRED(message));
struct CfZone {
  std::string id;
};
KW_RECORD(CfZone, "CfZone", KW_REQUIRED(id));
struct CfRecord {
  std::string id;
};
KW_RECORD(CfRecord, "CfRecord", KW_REQUIRED(id));
struct CfZoneList {
  bool success = false;
  std::vector<CfError> errors;
  std::vector<CfZone> result;
};
KW_RECORD(CfZoneList, "CfListResponse", KW_REQUIRED(success), KW_REQUIRED(errors), KW_REQUIRED(result));
struct CfRecordList {
  bool success = false;
  std::vector<CfError> errors;
  std::vector<CfRecord> result;
};
KW_RECORD(CfRecordList, "CfListResponse", KW_REQUIRED(success), KW_REQUIRED(errors), KW_REQUIRED(result));
struct CfWriteResponse {
  bool success = false;
  std::vector<CfError> errors;
};
KW_RECORD(CfWriteResponse, "CfWriteResponse", KW_REQUIRED(success), KW_REQUIRED(errors));

// The first error's message, or "Unknown Cloudflare error".
std::string cloudflare_error_text(const std::vector<CfError>& errors) {
  return errors.empty() ? std::string("Unknown Cloudflare error") : errors.front().message;
}

// The lock of one record (its zone and name, letter case folded as DNS does), the same for the
// life of the process.
std::shared_ptr<AsyncLock> record_lock(std::string_view root_domain, std::string_view record_name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<AsyncLock>> locks;
  // The mutex guards the map just for this lookup; the AsyncLock is awaited by the caller after
  // this function returns, so the mutex is not held during a network call.
  std::lock_guard guard(mu);
  // The newline keeps the parts apart: without it "ab" + "c" and "a" + "bc" would share the key
  // "abc". Folding gives "Home" and "home" one lock.
  auto& lock = locks[ascii_lower(root_domain) + '\n' + ascii_lower(record_name)];
  if (!lock) lock = std::make_shared<AsyncLock>();
  return lock;
}

// The path is appended as given, so callers encode its variable parts beforehand.
HttpRequest cloudflare_request(App& app, std::string method, std::string_view path, const std::string& token) {
  HttpRequest req(std::move(method), app.endpoints().get("cloudflare") + "/client/v4" + std::string(path));
  req.headers.set("Authorization", "Bearer " + token);
  req.connect_timeout = std::chrono::seconds(10);
  req.timeout = std::chrono::seconds(30);
  req.max_response_bytes = 4 << 20;
  return req;
}

// Sends a request and reads its body as T; the status is not looked at.
template <class T>
Task<Result<T>> ask(HttpRequest req) {
  // A refusal still comes as JSON with success and errors, so it is parsed and left to the caller;
  // a body of another shape, such as an HTML page, ends in the read error below.
  auto resp = co_await shared_http_client().send(std::move(req));
  if (!resp) co_return err("Failed to reach Cloudflare: " + resp.error());
  auto r = json::from_text<T>(resp->body);
  if (!r) co_return err("Failed to read Cloudflare response: " + r.error());
  co_return std::move(*r);
}

}  // namespace

std::string cloudflare_record_body(std::string_view address, std::string_view record_name) {
  json::Value body = json::Value::object();
  body["content"] = std::string(address);
  body["name"] = std::string(record_name);
  // Unproxied, so the name resolves to the address itself rather than to Cloudflare's proxy.
  body["proxied"] = false;
  body["ttl"] = 60;
  body["type"] = "A";
  return json::write_compact(body);
}

Task<Status> update_cloudflare_record(App& app, std::string root_domain, std::string record_name,
                                      std::string api_token) {
  auto address = co_await fetch_public_ip(app);
  if (!address) co_return err("Couldn't determine this PC's public IP: " + address.error());

  // The guard stays in the coroutine's frame until it returns, so the lookups and the write happen
  // under one hold. The map keeps its own reference, so the lock outlives the temporary pointer.
  AsyncLock::Guard held = co_await record_lock(root_domain, record_name)->lock();

  auto zones =
      co_await ask<CfZoneList>(cloudflare_request(app, "GET", "/zones?name=" + percent_encode(root_domain), api_token));
  if (!zones) co_return std::move(zones).take_error();
  if (!zones->success) co_return err("Cloudflare rejected the request: " + cloudflare_error_text(zones->errors));
  // A lookup that succeeds can still match nothing; catching that here also keeps front() below
  // valid.
  if (zones->result.empty())
    co_return err("No Cloudflare zone found for \"" + root_domain + "\" - is it added to this account?");
  const std::string zone = percent_encode(zones->result.front().id);

  // The type filter keeps records of other types with this name, such as AAAA, from being picked
  // for the write.
  auto records = co_await ask<CfRecordList>(cloudflare_request(
      app, "GET", "/zones/" + zone + "/dns_records?type=A&name=" + percent_encode(record_name), api_token));
  if (!records) co_return std::move(records).take_error();
  if (!records->success) co_return err("Cloudflare rejected the request: " + cloudflare_error_text(records->errors));

  // No match means a new record; otherwise the first match is patched and further A records of the
  // name stay as they are.
  HttpRequest write =
      records->result.empty()
          ? cloudflare_request(app, "POST", "/zones/" + zone + "/dns_records", api_token)
          : cloudflare_request(app, "PATCH",
                               "/zones/" + zone + "/dns_records/" + percent_encode(records->result.front().id),
                               api_token);
  write.headers.set("Content-Type", "application/json");
  // The same full body serves both methods, so a patched record also gets proxied set to false and
  // its ttl to 60.
  write.body = cloudflare_record_body(*address, record_name);
  auto written = co_await ask<CfWriteResponse>(std::move(write));
  if (!written) co_return std::move(written).take_error();
  if (!written->success) co_return err("Cloudflare rejected the update: " + cloudflare_error_text(written->errors));
  co_return ok();
}

}  // namespace kw
