#pragma once
// Console capture and the small operations on ServerState that have no other owner.
//
// A native start attaches two reader tasks to the child, one for its standard output and one for
// its standard error. Each keeps every line in the folder's console queue (at most
// CONSOLE_CAPTURE_LIMIT lines, oldest dropped first) and announces it with the event
// "server-output" {"line": text}. A line is the bytes up to a line feed, without it and without one
// carriage return before it; bytes that are not UTF-8 become U+FFFD, so an odd byte never ends the
// capture; a line longer than kConsoleLineLimit bytes is kept in pieces, so neither the queue nor a
// reader grows without bound however a server writes. A reader keeps draining its pipe until the
// end of the stream.
#include <string>
#include <string_view>
#include <vector>

#include "lib/front_door.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "platform/process.h"
#include "records/replies.h"

namespace kw {

class App;
class ServerState;

// The capacity asked for a server's output pipes: a burst of console output (a stack trace, a flood
// of log lines) goes on without stalling the server while its reader is busy.
inline constexpr int kConsolePipeBytes = 1 << 20;

// The longest console line kept, in bytes: a longer line is captured in pieces of at most this
// length, so a server that never ends its line cannot make its reader hold more.
inline constexpr size_t kConsoleLineLimit = 8 * 1024;

// Appends one line to the folder's queue (created on its first line), trimming it to the limit.
// A poisoned `console` lock: the line is not kept. Never fails.
void push_console_line(ServerState& state, std::string_view folder, std::string_view line);

// Command "get_console_capture": a copy of the folder's lines, oldest first; empty when it has none
// or the lock is poisoned. Never fails.
std::vector<std::string> get_console_capture(ServerState& state, const std::string& folder);

// A stop someone asked for is marked, so that the exit it causes is never taken for a crash: the
// program's own stops (the relay's, the local API's, the automation's, the stops on exit) right
// before they go, and a console line only when it is the game's stop and was sent
// (send_server_command). A mark is the page's to consume once the server has stopped.

// Marks the folder's stop and answers the mark's number (a later mark replaces it). A poisoned lock:
// nothing is marked (0). Never fails. The mark does not lapse: see mark_stop.
uint64_t mark_remote_stop(ServerState& state, const std::string& folder);
// mark_remote_stop, and the mark lapses when the server still runs SupervisionTimings::stop_mark_life
// after it (or when that cannot be told): a stop the server did not obey hides no later crash.
uint64_t mark_stop(App& app, const std::string& folder);
// The mark of a stop word sent on the console (send_server_command), which no watcher follows up
// with a kill: it holds as mark_stop's while the server shows within
// SupervisionTimings::console_stop_grace that it is stopping (a stopping line in its log after byte
// `log_offset`, where the log ended before the word went, or its process ending), and otherwise
// lapses then.
uint64_t mark_console_stop(App& app, const std::string& folder, uint64_t log_offset);
// Removes the folder's mark when it is still the one numbered `mark`. Never fails.
void take_back_stop_mark(ServerState& state, const std::string& folder, uint64_t mark);
// Command "consume_remote_stop": removes the mark, answering whether it was there; with none, the
// mark of the stop before a start since (carry_stop_mark_past_start) answers while the run started
// then still runs.
Result<bool> consume_remote_stop(ServerState& state, const std::string& folder);
// At a start: the folder's mark, left from the run before, is kept aside for the page still to look
// at the stop it marked, and no longer counts for the run that starts now. Never fails.
void carry_stop_mark_past_start(ServerState& state, const std::string& folder);
// A call through a front door that stops the server of `folder` (stop_server): marked (mark_stop)
// before it goes; the mark is taken back when the call fails.
Task<CommandAnswer> call_marked_as_remote_stop(App& app, const FrontDoor& door, std::string folder, std::string command,
                                               nlohmann::json args);
// Command "is_restarting": whether a restart of exactly this folder text is under way.
Result<bool> is_restarting(ServerState& state, const std::string& folder);
// Command "get_server_run_state": is_server_running and is_restarting at once. Asked one after the
// other over the bridge, a restart can end between the two answers, and its stop then reads as a
// stop nobody asked for. Here the restart mark is looked at on both sides of the run check, and a
// restart marks the folder from before its stop until after its start, so a stop seen here during
// a restart always comes with `restarting`.
Result<ServerRunState> get_server_run_state(ServerState& state, const std::string& folder);
// For tests: a function get_server_run_state calls right after its run check and before it looks at
// the restart mark again, so that a test can end or begin a restart at exactly that moment. None in
// the program; set it only while no such question is asked.
using RunStateCheckedHook = void (*)(ServerState& state, const std::string& folder);
void set_run_state_checked_hook_for_tests(RunStateCheckedHook hook);

// The reader task of one output stream (it owns the descriptor). Ends with the stream or on a read
// error, silently.
Task<void> read_console_stream(App& app, std::string folder, Fd stream);

// The line splitting of the readers: feed it bytes as they arrive; `finish` hands over a last line
// that had no line feed. A line longer than kConsoleLineLimit is handed over in pieces of at most
// that many bytes, cut between characters, as its bytes arrive; so at most that much waits for a
// line feed.
class ConsoleLineSplitter {
 public:
  // Calls `line` with each complete line (or piece of a long line) in `bytes` (a view valid only
  // during the call).
  template <class F>
  void feed(std::string_view bytes, F&& line) {
    while (!bytes.empty()) {
      const size_t nl = bytes.find('\n');
      const std::string_view part = bytes.substr(0, nl);
      if (nl != std::string_view::npos && pending_.empty() && part.size() <= kConsoleLineLimit) {
        line(clean(part, true));
      } else {
        pending_.append(part);
        // A line ended here loses its carriage return before it is measured.
        const bool ended = nl != std::string_view::npos;
        if (ended && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        while (pending_.size() > kConsoleLineLimit) {
          const size_t cut = piece_length();
          line(clean(std::string_view(pending_).substr(0, cut), false));
          pending_.erase(0, cut);
        }
        if (!ended) return;
        line(clean(pending_, false));
        pending_.clear();
      }
      bytes.remove_prefix(nl + 1);
    }
  }
  // At the end of the stream: the bytes after the last line feed, if any, as a last line (kept as
  // they are but for the repair of bad UTF-8).
  template <class F>
  void finish(F&& line) {
    if (pending_.empty()) return;
    line(clean(pending_, false));
    pending_.clear();
  }

 private:
  // The line's text: without one carriage return at its end (when it ended with a line feed), with
  // bytes that are not UTF-8 replaced by U+FFFD (in scratch_).
  std::string_view clean(std::string_view raw, bool ended_by_line_feed);
  // The length of the next piece of a too long pending line: the limit, less the start of a
  // character that the limit would cut.
  size_t piece_length() const;
  std::string pending_;  // the start of a line whose line feed has not arrived yet
  std::string scratch_;
};

}  // namespace kw
