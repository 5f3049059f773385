#pragma once
// Cloud backup: each archive is sent to S3-compatible storage with signed requests (path-style:
// "{endpoint}/{bucket}/{key}", the key being the server folder's name, "/" and the archive's name). The settings live
// in the server's configuration, the secret access key in the credential store ("s3_secret_key_{server id}"). An object
// of another server is never replaced: a name already taken in the bucket gets "-2", "-3"... before ".zip".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"
#include "records/settings_replies.h"

namespace kw {

class App;

// ---- commands
CloudBackupSettings get_cloud_backup_settings(const std::string& folder);
// Refuses a plain http endpoint that is not on this computer (loopback): "The cloud backup
// endpoint must be an https address (plain http only to this computer)."
Status set_cloud_backup_settings(const std::string& folder, bool enabled, const std::string& endpoint,
                                 const std::string& region, const std::string& bucket,
                                 const std::string& access_key_id);
Result<bool> has_s3_secret_key(App& app, const std::string& folder);
Status save_s3_secret_key(App& app, const std::string& folder, const std::string& key);
Status clear_s3_secret_key(App& app, const std::string& folder);

// The object key of an archive: the folder's last component ("server" when it has none or it is
// not UTF-8), "/", the archive's name.
std::string cloud_object_key(const std::string& folder, const std::string& archive_name);

// Uploads the archive when cloud backup is on (nothing to do is success): one PutObject, or above
// the multipart threshold a multipart upload whose parts are each signed with their own payload
// hash (a multipart upload that fails part way is aborted, so no parts are left in the bucket).
// Every request has an overall deadline that grows with the bytes it sends, the whole upload (every
// name tried, every part and the completion) one that grows with the archive's size, and every reply
// body is capped. Errors, the whole text: "Cloud backup is enabled but not fully configured
// (endpoint/bucket/access key).", "Cloud backup is enabled but no secret access key has been saved.",
// the server id's or credential store's text, "IO error", "failed to construct request", "request
// has timed out", "dispatch failure", "response error", "response error: the reply is larger than
// {n} bytes", "service error", "the upload did not finish within its time limit".
Task<Status> upload_backup_to_cloud(App& app, std::string folder, std::filesystem::path archive,
                                    std::string archive_name);

// How long an upload waits: for the connection, for any progress (sending or receiving), for a
// whole request: `deadline_base` plus the bytes it sends at `min_bytes_per_second`, and for the
// whole upload: `upload_deadline_base` plus the archive's bytes at that rate (by default 10 minutes
// plus 32 seconds per MiB, a slow but real uplink of 32 KiB/s: 1 GiB may take some 9 hours). No
// request goes beyond the upload's deadline, and none is begun after it; only the abort of a
// multipart upload it ends is still sent, within that request's own deadline.
struct CloudUploadTimings {
  std::chrono::milliseconds connect{15000};
  std::chrono::seconds stall{60};
  std::chrono::milliseconds deadline_base{std::chrono::minutes(5)};
  uint64_t min_bytes_per_second = 32 * 1024;
  std::chrono::milliseconds upload_deadline_base{std::chrono::minutes(10)};
};
void set_cloud_upload_timings(CloudUploadTimings timings);

// For tests: a function handed each request of an upload, as it is given to the HTTP client with
// its time-out, from the upload's coroutine. None in the program (an empty function turns it off).
struct HttpRequest;
void set_cloud_request_watch_for_tests(std::function<void(const HttpRequest&)> watch);

// How an archive is sent: one PutObject up to `multipart_threshold` bytes (a single PUT may carry at
// most 5 GiB), a multipart upload in parts of `part_size` above it (grown so that no upload needs
// more than 10,000 parts; every part but the last must be at least 5 MiB on the real service).
struct CloudUploadSizes {
  uint64_t multipart_threshold = uint64_t(256) << 20;
  uint64_t part_size = uint64_t(64) << 20;
};
void set_cloud_upload_sizes(CloudUploadSizes sizes);

// The largest reply body of any cloud storage request (they are short XML documents).
inline constexpr uint64_t kMaxCloudReplyBytes = uint64_t(1) << 20;

}  // namespace kw
