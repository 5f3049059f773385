#pragma once
// What a failure says when the system's text alone would not tell the person what could not be
// done: "Couldn't save Alpha's settings: No space left on device (os error 28)".
#include <string>
#include <string_view>

namespace kw {

// The server's name as the person sees it: the last name of its folder.
std::string server_display_name(std::string_view folder);

// "{what}: {error}" when `error` is the system's bare text ("{message} (os error {code})"); any
// other message, which says what went wrong in its own words, as it is.
std::string naming_what_failed(std::string_view what, std::string_view error);

}  // namespace kw
