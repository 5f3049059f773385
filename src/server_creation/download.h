#pragma once
// Downloading one file with progress events for the page.
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The largest server jar or installer fetched (today's are some tens of MB). An App part; tests
// lower it.
struct ServerDownloadLimits {
  std::uint64_t max_file_bytes = std::uint64_t(256) << 20;
};

// GETs `url` through the shared client and streams the body into `path`, never held whole: into a
// NewFile beside it, made once the status is 2xx and renamed over the name when the body is whole,
// so a link or a second hard link at the name is replaced, never written through. Sends
// "download-progress" {label, percent}: 0 before the request, received ÷ total × 100 after every
// chunk when the response announces its length (unrounded, repeats included), and 100 at the end.
// The body may hold at most ServerDownloadLimits' bytes and keeps the App's download pace
// (lib/download_limits.h), both checked as it arrives. Failures: "Download failed: {}" (the client's
// text: no connection, a broken body, "Response is larger than {} bytes", "The download is too
// slow: …"), "Download failed with status {}" ("404 Not Found"; no file is made), or the system's
// "{message} (os error {code})" when the file cannot be created or written. After a failure no
// further event is sent, what came is gone and the name keeps what it had.
Task<Status> download_with_progress(App& app, std::string url, std::filesystem::path path, std::string label);

}  // namespace kw
