#pragma once
// Downloading one file with progress events for the page.
#include <filesystem>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// GETs `url` through the shared client and streams the body into `path`, never held whole: into a
// NewFile beside it, made once the status is 2xx and renamed over the name when the body is whole,
// so a link or a second hard link at the name is replaced, never written through. Sends
// "download-progress" {label, percent}: 0 before the request, received ÷ total × 100 after every
// chunk when the response announces its length (unrounded, repeats included), and 100 at the end.
// Failures: "Download failed: {}" (the client's text: no connection, a broken body), "Download
// failed with status {}" ("404 Not Found"; no file is made), or the system's "{message} (os error
// {code})" when the file cannot be created or written. After a failure no further event is sent and
// the name keeps what it had.
Task<Status> download_with_progress(App& app, std::string url, std::filesystem::path path, std::string label);

}  // namespace kw
