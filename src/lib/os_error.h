#pragma once
// The text every operating-system failure is reported in.
#include <string>

namespace kw {

// "{system message} (os error {code})", the form every operating-system failure is reported in.
std::string os_error_text(int code);

}  // namespace kw
