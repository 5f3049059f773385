#pragma once
// Files dropped onto the window arrive as a text/uri-list (RFC 2483): what local paths it names.
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The local paths of a text/uri-list, in its order: one URI per line (CRLF, or a bare LF), blanks
// around it ignored, lines starting with "#" comments, the text ending at a NUL byte. Only file
// URIs of this machine count ("file:///p", "file://localhost/p", "file:/p"), their path
// percent-decoded; any other URI, a file URI of another host, one with a query or fragment, a bad
// escape, an escaped NUL or a path that is not absolute is left out.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace kw
