/*
 * Cuts the list into lines and turns each into a path on its own, so a rejected entry is skipped
 * and the others still count.
 */
#include "platform/dropped_files.h"

#include "lib/url.h"

namespace kw {

namespace {

std::string_view trim_blanks(std::string_view s) {
  // Having "\r" here lets the caller split at "\n" alone and still handle CRLF.
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::string> local_path(std::string_view uri) {
  const UrlParts parts = split_url(uri);
  if (parts.scheme != "file" || parts.query || parts.fragment) return std::nullopt;
  if (parts.authority && !parts.authority->empty() && *parts.authority != "localhost") return std::nullopt;
  auto path = percent_decode(parts.path);
  // These tests run on the decoded path, since an escaped NUL ("%00") shows up only after
  // decoding.
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  list = list.substr(0, list.find('\0'));
  std::vector<std::string> paths;
  while (!list.empty()) {
    const size_t end = list.find('\n');
    const std::string_view line = trim_blanks(list.substr(0, end));
    // Moves on before any `continue` below; otherwise a blank or comment line would loop forever.
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace kw
