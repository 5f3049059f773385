#pragma once
// The program's command line, read before anything starts: the window and its options, a
// `kettleway:` link to open (as the desktop entry passes one), or a request for the usage or the
// version. Anything else is refused, so a mistyped option never starts the program.
#include <span>
#include <string>

namespace kw {

enum class LaunchAction {
  Run,      // start (or hand the launch to the running instance)
  Help,     // print the usage on standard output, exit 0
  Version,  // print "kettleway VERSION", exit 0
  Misuse,   // print the problem and the usage on standard error, exit 2
};

struct LaunchArgs {
  LaunchAction action = LaunchAction::Run;
  // For Misuse: "unknown option '…'" or "unexpected argument '…' (not a kettleway: link)", the
  // argument shown with its control characters escaped (\x1b) and cut after 200 characters.
  std::string problem;
};

// `argv` with the program path first. Every argument is looked at: the first that is neither an
// option nor a link makes the launch a misuse; else --help (or -h) anywhere wins over --version.
LaunchArgs parse_launch_args(std::span<const std::string> argv);

// The usage, ending with a line feed.
std::string usage_text();
// "kettleway VERSION" and a line feed.
std::string version_text();

}  // namespace kw
