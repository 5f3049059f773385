/*
 * Turns the command line into a LaunchArgs and builds the texts the program prints about itself.
 * Nothing here prints or exits: main.cpp parses first, before any thread, window or socket exists,
 * then writes the matching text to standard output or standard error and picks the exit status.
 * Text that came from the caller passes through shown_argument before it enters a problem, and
 * misuse_text relies on that. The remaining functions only put strings together from what they are
 * given.
 */
#include "app/arguments.h"

#include <cstdio>

#include "lib/utf8.h"
#include "platform/deep_links.h"

namespace kw {

namespace {

// The most characters of an argument a problem shows.
constexpr size_t kShownArgumentChars = 200;

// An argument as the terminal may show it: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 written as \xNN or \u{NNNN}, a backslash doubled, and a long one cut after
// kShownArgumentChars characters with a note of its whole length. An argument is whatever the
// caller typed or a link handed over: an escape sequence in it must never reach the terminal.
std::string shown_argument(std::string_view arg) {
  // The limit counts characters of the input while keep is a number of bytes, so the cut never
  // splits a valid multi-byte character. Escapes are added afterwards and can make the shown text
  // longer than 200 characters.
  const size_t keep = utf8_prefix_bytes(arg, kShownArgumentChars);
  std::string out;
  char hex[16];
  for (size_t i = 0; i < keep;) {
    const Utf8Char c = utf8_char_at(arg, i);
    if (!c.valid) {
      for (size_t k = 0; k < c.size; ++k) {
        // Each byte of a malformed sequence gets its own escape. The cast to unsigned char matters
        // where char is signed: without it the byte 0x9b would be widened to a negative number and
        // print as ffffff9b.
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(arg[i + k]));
        out += hex;
      }
    } else if (c.code < 0x20 || c.code == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c.code));
      out += hex;
    } else if (c.code >= 0x80 && c.code <= 0x9f) {
      std::snprintf(hex, sizeof hex, "\\u{%04x}", static_cast<unsigned>(c.code));
      out += hex;
    } else if (c.code == '\\') {
      // Doubling keeps the output unambiguous: a caller who typed the four characters \x1b sees
      // \\x1b, and a real escape character shows as \x1b.
      out += "\\\\";
    } else {
      out.append(arg.substr(i, c.size));
    }
    // The loop depends on size being at least 1 for malformed input too; a size of 0 would keep it
    // on the same byte for ever.
    i += c.size;
  }
  // The note counts bytes, not characters: 300 plain letters show the first 200 and then "...
  // (cut; 300 bytes in all)".
  if (keep < arg.size()) out += "... (cut; " + std::to_string(arg.size()) + " bytes in all)";
  return out;
}

}  // namespace

// Help and version are only noted during the loop and decided after it, so a bad argument wins
// wherever it stands: `--help --bogus` is a misuse, `--version --help` prints the help. With no
// arguments, or an empty argv, the loop does nothing and the result is a plain Run.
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
      // The known options have to be compared before this test, since they start with a dash as
      // well. A lone "-" also ends up here as an unknown option.
      return {LaunchAction::Misuse, "unknown option '" + shown_argument(a) + "'"};
    } else if (!parse_deep_link(a)) {
      // The link is only checked here and its parsed form dropped; main.cpp gives the same
      // arguments to DeepLinks later. More than one link is accepted.
      return {LaunchAction::Misuse, "unexpected argument '" + shown_argument(a) + "' (not a kettleway: link)"};
    }
  }
  if (help) return {LaunchAction::Help, {}};
  if (version) return {LaunchAction::Version, {}};
  return {};
}

// Much of this text restates behaviour and constants that live elsewhere, such as the API's port,
// the 8 s wait for servers and the exit statuses 0, 1, 2 and 101 that main.cpp uses. Nothing ties
// them together at compile time, so a change to one of them needs the same change here.
std::string usage_text() {
  return "Usage: kettleway [--headless] [kettleway://LINK]\n"
         "       kettleway --help | --version\n"
         "\n"
         "Creates, runs and looks after game servers on this computer, in a window of its own.\n"
         "A second launch hands itself to the running Kettleway instead of starting another,\n"
         "says so in one line with that one's pid, and ends; the running one brings its window\n"
         "forward where it has one (one started without a display has none). One Kettleway runs on\n"
         "a data folder at a time: it holds a lock on kettleway.lock in the data folder while it\n"
         "runs, and a launch that finds it held by one it cannot hand itself to (from another\n"
         "session, say) says \"Another Kettleway is using this data folder (...)\" and ends with 1,\n"
         "touching nothing.\n"
         "\n"
         "Options:\n"
         "  --headless   start with the window hidden (the tray icon or a second launch shows it);\n"
         "               the same as KETTLEWAY_HEADLESS=1 in the environment\n"
         "  -h, --help   print this help and exit\n"
         "  --version    print the version and exit\n"
         "\n"
         "A kettleway: link (kettleway://connect?..., as a sign-in page opens) is handed to the\n"
         "running Kettleway, or opened by the one it starts. scripts/run.sh registers this program\n"
         "for such links, with a desktop entry, for the user who runs it.\n"
         "\n"
         "Without a display it runs with no window at all. Either way the servers and the\n"
         "schedules go on, and the tray icon is offered on the session bus; where no tray host\n"
         "listens there, it says so on standard error and goes on without one.\n"
         "\n"
         "The local automation API on 127.0.0.1:39271 drives the server selected in the window.\n"
         "Each request sends \"Authorization: Bearer KEY\", with the key made in Settings ->\n"
         "Advanced and read from a desktop keyring (Secret Service), and gets a JSON answer:\n"
         "  GET /status      {\"folder\", \"platform\", \"running\", \"version\"}\n"
         "  POST /start, POST /stop, POST /restart      {\"ok\": true}\n"
         "  POST /command with the body {\"command\": \"say hello\"}\n"
         "                   {\"ok\": true, \"response\": \"the server's reply\"}\n"
         "A failure answers {\"error\": \"...\"} with its HTTP status (401 without the right key,\n"
         "503 before a key exists, 404 for another path, 400 for a failed command, 403 for a request\n"
         "with an Origin header or another Host, 413 for a body over 64 KiB). A request without a\n"
         "key of the form Settings makes (64 lower-case hex digits) gets its 401 at once, without\n"
         "the keyring. A key of that form is checked against the one read from the keyring once,\n"
         "then kept in memory: 503 at once when the keyring can't be read now (locked, its prompt\n"
         "open, or headless outside a desktop session with its keyring unlocked), except that the\n"
         "first request behind a keyring that does not answer at all waits for it up to 10 s; 500\n"
         "when the keyring answers with another error.\n"
         "\n"
         "Its files: settings and the list of known servers in $XDG_DATA_HOME/com.talmo.kettleway\n"
         "(~/.local/share/com.talmo.kettleway when XDG_DATA_HOME is unset or not an absolute path),\n"
         "with the Java runtimes it downloaded (java/) and the window's storage (webview/); the\n"
         "window's cache in $XDG_CACHE_HOME/com.talmo.kettleway (~/.cache/com.talmo.kettleway, the\n"
         "same way); the socket a second launch hands itself over by in\n"
         "$XDG_RUNTIME_DIR/com.talmo.kettleway.sock (/tmp/kettleway-runtime-UID/ when XDG_RUNTIME_DIR\n"
         "is unset or not a private folder of this user, ~/.cache/kettleway-runtime/ when another user\n"
         "took that one). Each server's own settings are in kettleway-server-config.json in the server's\n"
         "folder. Its log goes to standard error, the terminal it was started from; it keeps no log\n"
         "file of its own.\n"
         "\n"
         "A server it leaves running (Quit, a kill, a crash) is known to the next run by\n"
         "kettleway-server.pid in the server's folder: the record of the process a start launched\n"
         "there (its id, start time and command line), written as \"starting\" just before the\n"
         "process is made. Only that very process is the server; no other process is taken for it\n"
         "by its name or signalled. A start refuses \"Server is already running\" while the folder's\n"
         "server runs, whoever started it, and \"Server is still stopping\" while it saves its world\n"
         "after a stop (the record goes only when the process has ended); a start held up by\n"
         "another program in the folder that holds the server's port names that program.\n"
         "\n"
         "To stop it: close the window (it asks first), or send Ctrl-C (SIGINT) or SIGTERM. Either\n"
         "way it asks every server it started or found running to stop, listed or not, and waits\n"
         "for them to end, at most 8 s. A server still saving its world then finishes stopping on\n"
         "its own: the program's last lines name it (name and process id), its record stays until it\n"
         "has ended, and the next run knows it as still stopping; a closed window goes at once,\n"
         "and the program ends when its servers have. A closed terminal or a dropped SSH session\n"
         "(SIGHUP) does the same, except for a Kettleway started under nohup, which goes on. Quit\n"
         "in the tray icon's menu exits at once and leaves running servers running.\n"
         "\n"
         "Exit status: 0 when it ends in one of those ways, and for --help, --version and a launch\n"
         "handed to the running Kettleway; 1 when a start is refused (the data folder in use or\n"
         "not to be locked, a hand-over that failed); 2 for a misuse of the command line; 101 when\n"
         "it cannot set itself up (no home folder for its data, a window or services that fail).\n";
}

std::string handed_over_text(long holder) {
  return "This launch was handed to the running Kettleway (pid " + std::to_string(holder) +
         "), which brings its window forward where it has one.\n";
}

// The problem goes in as it is, without escaping, so a caller has to pass text that already went
// through shown_argument. A mistyped `--hedless` gives "kettleway: unknown option '--hedless'
// (kettleway --help shows the usage)".
std::string misuse_text(const std::string& problem) {
  return "kettleway: " + problem + " (kettleway --help shows the usage)\n";
}

std::string version_text() { return std::string("kettleway ") + KW_VERSION + "\n"; }

std::string running_text(const RunningFacts& facts) {
  std::string out = "Kettleway is running";
  // Each case ends the opening sentence and its line. There is no default, so a new Mode needs a
  // case here, or the stop instructions would run on directly after "Kettleway is running".
  switch (facts.mode) {
    case RunningFacts::Mode::Window: out += " in its window.\n"; break;
    case RunningFacts::Mode::Headless:
      out += " headless (the window is hidden: the tray icon or a second launch shows it).\n";
      break;
    case RunningFacts::Mode::NoDisplay: out += " without a window (no display); servers and schedules go on.\n"; break;
  }
  out += "  To stop it: ";
  // Only without a display is there no window to close; a headless start has one that is merely
  // hidden, so it gets the longer advice. The sentence is left open, and the full stop comes with
  // the next piece.
  out += facts.mode == RunningFacts::Mode::NoDisplay ? "press Ctrl-C here (or send SIGTERM)"
                                                     : "close the window, or press Ctrl-C here (or send SIGTERM)";
  out +=
      ".\n  Either way the running servers are asked to stop and waited for (at most 8 s); so they are\n"
      "  when this terminal closes (SIGHUP), unless it was started under nohup.\n";
  out += "  Its data: " + facts.data_dir + "; its log: this terminal (standard error).\n";
  // The flag decides how api is read: as an address that goes into a URL when true, as the reason
  // for the failure when false.
  if (facts.api_listening) {
    out += "  Local API: http://" + facts.api +
           " (this computer only): scripts read and drive the selected server with the key\n"
           "  made in Settings -> Advanced. The key lives in the desktop's keyring: headless, the API\n"
           "  works only inside a desktop session with that keyring unlocked; elsewhere it answers 503.\n";
  } else {
    out += "  Local API: off (" + facts.api + ").\n";
  }
  return out;
}

}  // namespace kw
