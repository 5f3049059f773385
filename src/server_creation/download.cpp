#include "server_creation/download.h"

#include <memory>
#include <optional>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"

namespace kw {

namespace {

// The file being written: a NewFile beside the target, renamed into place once the body is whole.
// The client's I/O thread fills it during the transfer; the task takes it back once the transfer
// has completed.
struct Sink {
  std::filesystem::path path;
  std::optional<NewFile> file;
  std::string error;  // a file failure, in the system's words

  bool opened() const { return file.has_value(); }
  bool open() {
    auto made = NewFile::create_beside(path);
    if (!made) {
      error = made.error();
      return false;
    }
    file.emplace(std::move(*made));
    return true;
  }
  // The whole chunk reaches the file before the next one is read.
  bool write(std::string_view data) {
    Status s = file->write(data);
    if (!s) error = s.error();
    return s.ok();
  }
  // The file takes its name with the bits a file there had (else a new file's). Not flushed to
  // disk, as a download never was: it is not worth a wait for the disk.
  Status commit() {
    Status s = file->commit(file->kept_bits(), true, false);
    file.reset();
    return s;
  }
};

}  // namespace

Task<Status> download_with_progress(App& app, std::string url, std::filesystem::path path, std::string label) {
  emit_download_progress(app.events(), label, 0.0);

  auto sink = std::make_shared<Sink>();
  sink->path = std::move(path);
  HttpRequest req("GET", std::move(url));
  req.on_body = [sink](std::string_view chunk) -> Status {
    if (!sink->opened() && !sink->open()) return err(sink->error);
    if (!sink->write(chunk)) return err(sink->error);
    return ok();
  };
  // Only the body that goes to the file (a 2xx one) counts as progress.
  req.on_progress = [sink, events = &app.events(), label](uint64_t received, std::optional<uint64_t> total) {
    if (total && sink->opened())
      emit_download_progress(*events, label, static_cast<double>(received) / static_cast<double>(*total) * 100.0);
  };

  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) {
    if (!sink->error.empty()) co_return err(sink->error);
    co_return err("Download failed: " + resp.error());
  }
  if (!resp->success()) co_return err("Download failed with status " + http_status_text(resp->status));
  // An empty body still makes the (empty) file.
  if (!sink->opened() && !sink->open()) co_return err(sink->error);
  if (Status committed = sink->commit(); !committed) co_return committed;
  emit_download_progress(app.events(), label, 100.0);
  co_return ok();
}

}  // namespace kw
