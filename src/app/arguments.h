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
// The one line a misuse prints on standard error: the problem (LaunchArgs::problem) and where the
// usage is, ending with a line feed.
std::string misuse_text(const std::string& problem);

// The one line a launch prints when it handed itself to the running program `holder`, ending with a
// line feed.
std::string handed_over_text(long holder);

// What a started program tells the terminal it runs in, once set-up is done.
struct RunningFacts {
  enum class Mode { Window, Headless, NoDisplay } mode = Mode::Window;
  std::string data_dir;  // where the program keeps its own files
  // The local API's address ("127.0.0.1:39271"), or, when it could not start, the reason.
  bool api_listening = true;
  std::string api;
};
// A few lines ending with a line feed: that the program runs and how, how to stop it, where its
// data and its log are, and what the local API answers.
std::string running_text(const RunningFacts& facts);

}  // namespace kw
