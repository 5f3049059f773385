#pragma once
// The standard reason phrases of HTTP status codes, for messages such as
// "Modrinth search failed with status 404 Not Found".
#include <string>
#include <string_view>

namespace kw {

// The code's standard reason phrase, "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(int status);

// The code, a blank and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string http_status_text(int status);

}  // namespace kw
