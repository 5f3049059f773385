#include "server_creation/download.h"

#include <memory>
#include <optional>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"

namespace kw {

Task<Status> download_with_progress(App& app, std::string url, std::filesystem::path path, std::string label) {
  emit_download_progress(app.events(), label, 0.0);

  auto sink = std::make_shared<DownloadFile>(std::move(path));
  HttpRequest req("GET", std::move(url));
  limit_download(app, req, app.part<ServerDownloadLimits>().max_file_bytes);
  req.on_body = [sink](std::string_view chunk) { return sink->write(chunk); };
  // Only the body that goes to the file (a 2xx one) counts as progress.
  req.on_progress = [sink, events = &app.events(), label](uint64_t received, std::optional<uint64_t> total) {
    if (total && sink->started())
      emit_download_progress(*events, label, static_cast<double>(received) / static_cast<double>(*total) * 100.0);
  };

  Result<HttpResponse> resp = co_await shared_http_client().send(std::move(req));
  if (!resp) {
    // What came goes now, not whenever the client lets go of the request.
    sink->abandon();
    if (!sink->error().empty()) co_return err(sink->error());
    co_return err("Download failed: " + resp.error());
  }
  if (!resp->success()) co_return err("Download failed with status " + http_status_text(resp->status));
  // An empty body still makes the (empty) file.
  if (Status committed = sink->commit(); !committed) co_return committed;
  emit_download_progress(app.events(), label, 100.0);
  co_return ok();
}

}  // namespace kw
