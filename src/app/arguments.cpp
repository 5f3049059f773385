#include "app/arguments.h"

#include "platform/deep_links.h"

namespace kw {

LaunchArgs parse_launch_args(std::span<const std::string> argv) {
  bool help = false;
  bool version = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--headless") {
      // Read by set-up.
    } else if (a.starts_with('-')) {
      return {LaunchAction::Misuse, "unknown option '" + a + "'"};
    } else if (!parse_deep_link(a)) {
      return {LaunchAction::Misuse, "unexpected argument '" + a + "' (not a kettleway: link)"};
    }
  }
  if (help) return {LaunchAction::Help, {}};
  if (version) return {LaunchAction::Version, {}};
  return {};
}

std::string usage_text() {
  return "Usage: kettleway [--headless] [kettleway://LINK]\n"
         "       kettleway --help | --version\n"
         "\n"
         "Creates, runs and looks after game servers on this computer, in a window of its own.\n"
         "A second launch brings the running window forward instead of starting another.\n"
         "\n"
         "Options:\n"
         "  --headless   start with the window hidden (the tray icon or a second launch shows it);\n"
         "               the same as KETTLEWAY_HEADLESS=1 in the environment\n"
         "  -h, --help   print this help and exit\n"
         "  --version    print the version and exit\n"
         "\n"
         "A kettleway: link (kettleway://connect?..., as a sign-in page opens) is handed to the\n"
         "running Kettleway, or opened by the one it starts.\n";
}

std::string version_text() { return std::string("kettleway ") + KW_VERSION + "\n"; }

}  // namespace kw
