#pragma once
// Deep links with the `kettleway` URL scheme: the link a launch carries, the link the program was
// started with (held until the page asks for it), and the hand-over of a later launch's link.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

inline constexpr std::string_view kDeepLinkScheme = "kettleway";

// Parses `text` as a URL and answers its serialised form when its scheme is `scheme`
// (compared without letter case; the answer writes the scheme in lower case).
std::optional<std::string> parse_deep_link(std::string_view text, std::string_view scheme = kDeepLinkScheme);

class DeepLinks {
 public:
  // A launch's argument list, the program path first. When it has exactly two entries and the
  // second is a link of our scheme, that link becomes the current one and is returned.
  std::optional<std::string> take_launch_args(const std::vector<std::string>& argv);

  // The current links (`plugin:deep-link|get_current`): none until a link arrived.
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace kw
