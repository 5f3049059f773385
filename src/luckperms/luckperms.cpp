#include "luckperms/luckperms.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "server_files/properties.h"

namespace kw {

namespace {

constexpr std::string_view kKey = "web-editor-port:";

// The name lower-cased for the test. Of all Unicode lower-case mappings only ASCII A-Z and the
// Kelvin sign (U+212A, lower-cased to "k") give letters of "luckperms" or ".jar"; every other
// character stays something that cannot match them, so it is kept as it is.
std::string lower_for_match(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (name.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::uint16_t luckperms_port_from_config(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = line.substr(kKey.size());
    value = trim_unicode(value.substr(0, value.find(':')));
    if (auto port = parse_port_value(value)) return *port;
  }
  return kLuckPermsDefaultPort;
}

bool is_luckperms_jar_name(std::string_view name) {
  const std::string lower = lower_for_match(name);
  return lower.find("luckperms") != std::string::npos && lower.ends_with(".jar");
}

std::optional<LuckPermsInfo> get_luckperms_info(std::string folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  // A plugins folder that is a link is no plugins folder, and a link in it is no plugin: either may
  // lead anywhere.
  std::vector<ServerRoot::Entry> plugins;
  if (root->list("plugins", plugins) != 0) return std::nullopt;
  const bool found = std::any_of(plugins.begin(), plugins.end(), [](const ServerRoot::Entry& e) {
    return !S_ISLNK(e.st.st_mode) && is_luckperms_jar_name(decode_utf8_lenient(e.name));
  });
  if (!found) return std::nullopt;

  // A configuration that can't be read as text (missing, a link, not UTF-8) gives the default port.
  ReadOutcome r = root->read("plugins/LuckPerms/config.yml");
  const bool usable = r.text && is_valid_utf8(*r.text);
  const std::uint16_t port = luckperms_port_from_config(usable ? std::string_view(*r.text) : std::string_view());
  return LuckPermsInfo{true, "http://localhost:" + std::to_string(port), false};
}

}  // namespace kw
