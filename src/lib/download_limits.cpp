/*
 * Sets a request's byte cap and pace; the App form only looks up the App's DownloadPace and hands
 * over to the other.
 */
#include "lib/download_limits.h"

#include "lib/app.h"
#include "lib/http_client.h"

namespace kw {

void limit_download(App& app, HttpRequest& request, std::uint64_t max_bytes) {
  limit_download(request, max_bytes, app.part<DownloadPace>());
}

void limit_download(HttpRequest& request, std::uint64_t max_bytes, const DownloadPace& pace) {
  request.max_response_bytes = max_bytes;
  request.pace_limit = HttpPaceLimit{pace.grace, pace.min_average_bytes_per_second};
}

}  // namespace kw
