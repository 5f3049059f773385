#include "server_creation/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"

namespace kw {

namespace {

// The file being written. The client's I/O thread fills it during the transfer; the task takes it
// back once the transfer has completed.
struct Sink {
  std::filesystem::path path;
  int fd = -1;
  std::string error;  // a file failure, in the system's words

  ~Sink() {
    if (fd >= 0) ::close(fd);
  }
  bool open() {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) error = os_error_text(errno);
    return fd >= 0;
  }
  // The whole chunk reaches the file before the next one is read.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? os_error_text(errno) : "failed to write whole buffer";
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  Status close() {
    const int f = fd;
    fd = -1;
    if (f >= 0 && ::close(f) != 0 && errno != EINTR) return err(os_error_text(errno));
    return ok();
  }
};

}  // namespace

Task<Status> download_with_progress(App& app, std::string url, std::filesystem::path path, std::string label) {
  emit_download_progress(app.events(), label, 0.0);

  auto sink = std::make_shared<Sink>();
  sink->path = std::move(path);
  HttpRequest req("GET", std::move(url));
  req.on_body = [sink](std::string_view chunk) -> Status {
    if (sink->fd < 0 && !sink->open()) return err(sink->error);
    if (!sink->write(chunk)) return err(sink->error);
    return ok();
  };
  // Only the body that goes to the file (a 2xx one) counts as progress.
  req.on_progress = [sink, events = &app.events(), label](uint64_t received, std::optional<uint64_t> total) {
    if (total && sink->fd >= 0)
      emit_download_progress(*events, label, static_cast<double>(received) / static_cast<double>(*total) * 100.0);
  };

  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) {
    if (!sink->error.empty()) co_return err(sink->error);
    co_return err("Download failed: " + resp.error());
  }
  if (!resp->success()) co_return err("Download failed with status " + http_status_text(resp->status));
  // An empty body still makes the (empty) file.
  if (sink->fd < 0 && !sink->open()) co_return err(sink->error);
  if (Status closed = sink->close(); !closed) co_return closed;
  emit_download_progress(app.events(), label, 100.0);
  co_return ok();
}

}  // namespace kw
