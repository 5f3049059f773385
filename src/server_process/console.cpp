#include "server_process/console.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <optional>
#include <tuple>

#include "lib/app.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "server_process/server_events.h"
#include "server_process/server_log.h"
#include "server_process/server_state.h"
#include "server_process/status.h"

namespace kw {

namespace {

// Bytes read from a console pipe at a time. Large enough that a chatty server costs few reads.
constexpr size_t kReadBuffer = 64 * 1024;

const std::string kServerOutput = "server-output";

bool all_ascii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
    p += 8;
    n -= 8;
  }
  while (n--) {
    if (static_cast<unsigned char>(*p++) & 0x80) return false;
  }
  return true;
}

}  // namespace

std::string_view ConsoleLineSplitter::clean(std::string_view raw, bool ended_by_line_feed) {
  if (ended_by_line_feed && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (all_ascii(raw) || is_valid_utf8(raw)) return raw;
  scratch_ = decode_utf8_lenient(raw);
  return scratch_;
}

size_t ConsoleLineSplitter::piece_length() const {
  size_t cut = kConsoleLineLimit;
  // Back over at most three continuation bytes (10xxxxxx) to the start of their character.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80; ++i) --cut;
  return (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80 ? kConsoleLineLimit : cut;
}

void push_console_line(ServerState& state, std::string_view folder, std::string_view line) {
  auto console = state.console.lock();
  if (console.poisoned()) return;
  auto it = console->find(folder);
  if (it == console->end()) it = console->emplace(std::string(folder), ConsoleLines{}).first;
  it->second.push(line);
}

std::vector<std::string> get_console_capture(ServerState& state, const std::string& folder) {
  auto console = state.console.lock();
  if (console.poisoned()) return {};
  auto it = console->find(folder);
  if (it == console->end()) return {};
  return it->second.copy();
}

uint64_t mark_remote_stop(ServerState& state, const std::string& folder) {
  auto stops = state.remote_stops.lock();
  if (stops.poisoned()) return 0;
  const uint64_t mark = ++state.last_stop_mark;
  (*stops)[folder] = mark;
  return mark;
}

namespace {

// Lets the mark lapse unless the server has stopped by the end of its life. A check that fails
// lapses it too: only a stop seen to happen excuses an exit.
Task<void> lapse_stop_mark(App& app, std::string folder, uint64_t mark) {
  ServerState& state = app.state();
  asio::steady_timer timer(co_await asio::this_coro::executor, state.timings.stop_mark_life);
  co_await timer.async_wait(asio::use_awaitable);
  auto running = co_await is_server_running_async(app, state, folder);
  if (!running || *running) take_back_stop_mark(state, folder, mark);
}

bool mark_holds(ServerState& state, const std::string& folder, uint64_t mark) {
  auto stops = state.remote_stops.lock();
  if (stops.poisoned()) return false;
  auto it = stops->find(folder);
  return it != stops->end() && it->second == mark;
}

// Whether the log after `offset` holds a stopping line; `offset` moves past what was read. At most a
// few pages a look, so a flooding server costs a bounded read.
bool log_shows_stopping(const std::string& folder, uint64_t& offset) {
  for (int page = 0; page < 8; ++page) {
    auto chunk = read_log_page(folder, offset, kLogPageBytes);
    if (!chunk) return false;
    const bool moved = chunk->next_offset != offset;
    offset = chunk->next_offset;
    for (const std::string& line : chunk->lines)
      if (is_stopping_line(line)) return true;
    if (!moved || chunk->lines.empty()) return false;
  }
  return false;
}

// A console stop's mark: kept once the server is seen stopping, taken back when it is not within
// the grace; once kept, it lapses as any other mark.
Task<void> lapse_console_stop_mark(App& app, std::string folder, uint64_t mark, uint64_t offset) {
  ServerState& state = app.state();
  const SupervisionTimings timings = state.timings;
  const auto marked_at = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (!mark_holds(state, folder, mark)) co_return;  // consumed, or replaced by a later mark
    auto running = co_await is_server_running_async(app, state, folder);
    if (running && !*running) co_return;  // it ended: the mark is the page's to consume
    auto look = [folder, &offset] { return log_shows_stopping(folder, offset); };
    if (co_await app.runtime().run_blocking(std::move(look))) break;
    if (std::chrono::steady_clock::now() - marked_at >= timings.console_stop_grace) {
      take_back_stop_mark(state, folder, mark);
      co_return;
    }
    timer.expires_after(timings.console_stop_look);
    co_await timer.async_wait(asio::use_awaitable);
  }
  const auto left = timings.stop_mark_life - (std::chrono::steady_clock::now() - marked_at);
  if (left > std::chrono::steady_clock::duration::zero()) {
    timer.expires_after(left);
    co_await timer.async_wait(asio::use_awaitable);
  }
  auto running = co_await is_server_running_async(app, state, folder);
  if (!running || *running) take_back_stop_mark(state, folder, mark);
}

}  // namespace

uint64_t mark_console_stop(App& app, const std::string& folder, uint64_t log_offset) {
  const uint64_t mark = mark_remote_stop(app.state(), folder);
  if (mark != 0) app.runtime().spawn(lapse_console_stop_mark(app, folder, mark, log_offset));
  return mark;
}

uint64_t mark_stop(App& app, const std::string& folder) {
  const uint64_t mark = mark_remote_stop(app.state(), folder);
  if (mark != 0) app.runtime().spawn(lapse_stop_mark(app, folder, mark));
  return mark;
}

void take_back_stop_mark(ServerState& state, const std::string& folder, uint64_t mark) {
  auto stops = state.remote_stops.lock();
  if (stops.poisoned()) return;
  auto it = stops->find(folder);
  if (it != stops->end() && it->second == mark) stops->erase(it);
}

namespace {

// Whether the child this run started for `folder` still runs (none: false).
bool started_run_goes_on(ServerState& state, const std::string& folder) {
  auto running = state.running.lock();
  if (running.poisoned()) return false;
  auto it = find_running_entry(*running, folder, std::nullopt);
  if (it == running->end()) return false;
  auto exited = it->second.child->try_wait();
  return exited.ok() && !exited->has_value();
}

}  // namespace

Result<bool> consume_remote_stop(ServerState& state, const std::string& folder) {
  bool marked = false;
  {
    auto stops = state.remote_stops.lock();
    if (stops.poisoned()) return err(std::string(kPoisonedLock));
    marked = stops->erase(folder) > 0;
  }
  bool before_start = false;
  {
    auto before = state.stops_before_start.lock();
    if (before.poisoned()) return err(std::string(kPoisonedLock));
    before_start = before->erase(folder) > 0;
  }
  // The stop looked at came before a start: asked for, as long as that start's run goes on (once it
  // has ended, the end looked at may be its own).
  return marked || (before_start && started_run_goes_on(state, folder));
}

void carry_stop_mark_past_start(ServerState& state, const std::string& folder) {
  std::optional<uint64_t> mark;
  {
    auto stops = state.remote_stops.lock();
    if (stops.poisoned()) return;
    auto it = stops->find(folder);
    if (it != stops->end()) {
      mark = it->second;
      stops->erase(it);
    }
  }
  // With no stop marked since the start before, nothing of an earlier one is kept either.
  auto before = state.stops_before_start.lock();
  if (before.poisoned()) return;
  if (mark) (*before)[folder] = *mark;
  else before->erase(folder);
}

Task<CommandAnswer> call_marked_as_remote_stop(App& app, const FrontDoor& door, std::string folder, std::string command,
                                               nlohmann::json args) {
  const uint64_t mark = mark_stop(app, folder);
  CommandAnswer answer = co_await door.call(app, std::move(command), std::move(args));
  if (!answer.ok) take_back_stop_mark(app.state(), folder, mark);
  co_return answer;
}

Result<bool> is_restarting(ServerState& state, const std::string& folder) {
  auto restarting = state.restarting.lock();
  if (restarting.poisoned()) return err(std::string(kPoisonedLock));
  return restarting->count(folder) > 0;
}

namespace {
std::atomic<RunStateCheckedHook> run_state_checked_hook{nullptr};
}  // namespace

void set_run_state_checked_hook_for_tests(RunStateCheckedHook hook) {
  run_state_checked_hook.store(hook, std::memory_order_relaxed);
}

Result<ServerRunState> get_server_run_state(ServerState& state, const std::string& folder) {
  auto before = is_restarting(state, folder);
  if (!before) return std::move(before).take_error();
  auto running = is_server_running(state, folder);
  if (!running) return std::move(running).take_error();
  if (RunStateCheckedHook hook = run_state_checked_hook.load(std::memory_order_relaxed)) hook(state, folder);
  auto after = is_restarting(state, folder);
  if (!after) return std::move(after).take_error();
  return ServerRunState{.running = *running, .restarting = *before || *after};
}

Task<void> read_console_stream(App& app, std::string folder, Fd stream) {
  auto exec = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pipe(exec, stream.release());
  std::unique_ptr<char[]> buf(new char[kReadBuffer]);
  ConsoleLineSplitter splitter;
  // The lines of one read. The strings are reused from read to read, so a steady stream of lines
  // allocates only what the console queue itself keeps.
  std::vector<std::string> batch;
  size_t count = 0;
  auto collect = [&](std::string_view line) {
    if (count == batch.size()) batch.emplace_back();
    batch[count++].assign(line);
  };
  ServerState& state = app.state();
  nlohmann::json payload;
  bool open = true;
  boost::system::error_code ec;
  pipe.non_blocking(true, ec);
  unsigned reads_in_a_row = 0;
  bool emission_failed = false;
  while (open) {
    // Read at once while output keeps coming; wait for the pipe only when it is empty. Reading on
    // without handing each read's completion to another worker keeps a chatty server's console
    // as cheap as a plain reader of its pipe.
    size_t n = pipe.read_some(asio::buffer(buf.get(), kReadBuffer), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      reads_in_a_row = 0;
      std::tie(ec) =
          co_await pipe.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      if (!ec) continue;
      n = 0;
    } else if (++reads_in_a_row % 64 == 0) {
      // A long flood still lets the other tasks of this worker run now and then.
      co_await asio::post(exec, asio::use_awaitable);
    }
    count = 0;
    if (n > 0) splitter.feed(std::string_view(buf.get(), n), collect);
    if (ec) {
      // The end of the stream (or a read error): a last line without a line feed still counts.
      splitter.finish(collect);
      open = false;
    }
    if (count == 0) continue;
    // Said before the line is kept, so that whoever sees the line sees the log line before it.
    for (size_t i = 0; i < count; ++i)
      if (is_ready_line(batch[i])) log_server_event(folder, "is ready");
    {
      // One lock for all the lines of a read: the two readers of a server, and the page's copy,
      // meet here once per read rather than once per line.
      auto console = state.console.lock();
      if (!console.poisoned()) {
        auto it = console->find(folder);
        if (it == console->end()) it = console->emplace(folder, ConsoleLines{}).first;
        for (size_t i = 0; i < count; ++i) it->second.push(batch[i]);
      }
    }
    // One `server-output` event per line, to every listener. The listeners are taken once per read,
    // and the payload object lives as long as the task: each line is copied into its text, which
    // keeps its buffer, so an event costs no allocation or lock of its own here.
    const std::vector<EventBus::Listener> listeners = app.events().snapshot();
    if (listeners.empty()) continue;
    if (!payload.is_object()) payload = nlohmann::json{{"line", ""}};
    std::string& text = payload["line"].get_ref<std::string&>();
    for (size_t i = 0; i < count; ++i) {
      text.assign(batch[i]);
      for (const auto& listener : listeners) {
        try {
          listener(kServerOutput, payload);
        } catch (...) {
          // The line stays captured. A listener that fails once most likely fails on every line:
          // the first failure of the stream is logged, not each of them.
          if (!emission_failed) {
            emission_failed = true;
            log_line("A console line of " + folder +
                     " was not announced (later failures of its stream are not logged): " +
                     exception_text(std::current_exception()));
          }
        }
      }
    }
  }
}

}  // namespace kw
