#pragma once
// What a download from an outside service may cost. Every download has a size cap that fits what
// it fetches, checked by the HTTP client as the bytes arrive, and keeps one pace: a trickle that
// slips under the client's stall rule (a few bytes a second) is ended all the same, and a body
// that never ends stops at its cap. The caps live with what is fetched; the pace is this one.
#include <chrono>
#include <cstdint>

namespace kw {

class App;
struct HttpRequest;

// The pace every download keeps (HttpPaceLimit): once `grace` has passed, an average of
// `min_average_bytes_per_second` from the start. An App holds it as a part, so a test may shorten it.
struct DownloadPace {
  std::chrono::milliseconds grace{std::chrono::minutes(2)};
  std::uint64_t min_average_bytes_per_second = 32 * 1024;
};

// Gives `request` the cap `max_bytes` on its body and the App's download pace. The request's whole
// time is then bounded too: at most the grace and one second for every
// `min_average_bytes_per_second` bytes of the cap.
void limit_download(App& app, HttpRequest& request, std::uint64_t max_bytes);
// The same with this pace, for a fetch made without an App.
void limit_download(HttpRequest& request, std::uint64_t max_bytes, const DownloadPace& pace = {});

}  // namespace kw
