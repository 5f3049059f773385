#pragma once
// Cloud backup: each archive is sent to S3-compatible storage with one signed PutObject request
// (path-style: "{endpoint}/{bucket}/{key}", the key being the server folder's name, "/" and the
// archive's name). The settings live in the server's configuration, the secret access key in the
// credential store ("s3_secret_key_{server id}"). An object of another server is never replaced:
// a name already taken in the bucket gets "-2", "-3"... before ".zip".
#include <chrono>
#include <filesystem>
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

// Uploads the archive when cloud backup is on (nothing to do is success). Errors, the whole text:
// "Cloud backup is enabled but not fully configured (endpoint/bucket/access key).", "Cloud backup is
// enabled but no secret access key has been saved.", the server id's or credential store's text,
// "IO error", "failed to construct request", "request has timed out", "dispatch failure",
// "response error", "service error".
Task<Status> upload_backup_to_cloud(App& app, std::string folder, std::filesystem::path archive,
                                    std::string archive_name);

// How long an upload waits: for the connection, and for any progress (sending or receiving).
struct CloudUploadTimings {
  std::chrono::milliseconds connect{15000};
  std::chrono::seconds stall{60};
};
void set_cloud_upload_timings(CloudUploadTimings timings);

}  // namespace kw
