#pragma once
// Command requests from the page, their answer channel, and the dispatcher that selects a
// command by name and hands the request to its wrapper.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/credential_store.h"
#include "lib/result.h"

namespace kw {

class App;

// Answers one page call, once, from any thread. Later answers are ignored.
class AnswerChannel {
 public:
  using Sink = std::function<void(bool ok, std::string payload)>;
  explicit AnswerChannel(Sink sink) : sink_(std::move(sink)) {}
  ~AnswerChannel();
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;

  // `json_text` is the reply's JSON text.
  void resolve(std::string json_text) { answer(true, std::move(json_text)); }
  // `message` is the error message as plain text.
  void reject(std::string message) { answer(false, std::move(message)); }
  bool answered() const { return done_.load(); }

 private:
  void answer(bool ok, std::string payload);
  Sink sink_;
  std::atomic<bool> done_{false};
};

// The largest call a transport takes from the page, as JSON text: far above any argument the page
// sends (a file's text, a server icon), far below what would cost the core its memory to parse.
inline constexpr size_t kMaxCallBytes = 16u << 20;
// The refusal of a larger call, or none.
std::optional<std::string> call_size_problem(size_t bytes);

// The thread a call comes from, which decides where a synchronous body runs.
enum class CallerThread {
  // A thread that a body never holds (the window's event loop; the local API's, which serves its
  // connections side by side; the runtime's workers, where the relay calls from): a synchronous
  // body runs on the runtime's blocking pool and the dispatcher returns at once.
  EventLoop,
  // A thread of the caller's own that may wait (the test host's HTTP threads, a test's, a bench's):
  // a synchronous body runs on it, and the answer is given, and the request's answer channel let
  // go, before the dispatcher returns, with no hand-off to another thread. A body run so must not
  // stop or join the calling thread.
  MayWait,
};

struct CommandRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // the parsed argument object
  bool raw_bytes = false;                          // the call carried a bytes payload, not JSON
  std::shared_ptr<AnswerChannel> answer;
  CallerThread caller = CallerThread::EventLoop;
  // Whether the keyring may ask the user to unlock it for this call: a front door's may not
  // (lib/front_door.h). A synchronous body runs in its scope; an asynchronous one that reaches the
  // keyring takes it as a parameter of type KeyringPrompt (binding/invoke.h).
  KeyringPrompt keyring_prompt = KeyringPrompt::Allowed;
};

enum class RunMode { Sync, Async };

// What an argument's text is (its `kind` in the command table). The binder checks every text
// argument by its kind before any body runs, whichever front end made the call (src/binding/invoke.cpp).
enum class ArgKind {
  Text,           // plain text: no NUL (the system would cut a path or name there)
  ServerFolder,   // a server folder: an absolute path without NUL and without "." or ".." components
  Folder,         // another folder the program works in: the same rule
  FolderOrNone,   // a folder, or the empty text for none
  FolderOrBlank,  // a folder, or blank for none; judged without surrounding spaces and tabs
  NewName,        // the name of a file or folder about to be made: no control, bidi or invisible format characters
  FreeText,       // content (a file's text, a message): any character
  ConsoleLine,    // one line for the server's console: no CR, LF or NUL
  PlayerName,     // a player's name for a console command: not empty, no white space or control characters
};

struct ArgSpec {
  const char* key;
  const char* type;  // "text", "bool", "u16", "optional u64", "list of text", "bytes", "GameType", …
  ArgKind kind = ArgKind::Text;
};

struct CommandSpec {
  const char* name;
  RunMode mode;
  const char* owner;
  const char* reply;    // in words, for people
  const char* returns;  // the reply's JSON form: "nothing", "text", "list of BackupEntry", "pair of A and B", …
  bool page;            // whether the page calls it
  unsigned arg_count;
  ArgSpec args[13];
};

// All 208 commands, in table order.
std::span<const CommandSpec> command_specs();
const CommandSpec* find_command_spec(std::string_view name);

using CommandWrapper = void (*)(App& app, const CommandSpec& spec, CommandRequest&& req);

// Binds command bodies to names. Each owning module has a register function called once at start.
class CommandRegistry {
 public:
  CommandRegistry();
  // Binds `name` to `wrapper` on behalf of `owner` (empty: no owner check, for registries that
  // tests build); aborts the program at start when the name is not in the table, belongs to
  // another owner, is bound twice, or the wrapper's run mode, argument types or reply type
  // disagree with the table, or an argument whose key the body names (`arg_keys`, empty where it
  // names none) has another key in the table.
  void bind(std::string_view name, std::string_view owner, CommandWrapper wrapper, RunMode mode,
            std::span<const std::string_view> arg_types, std::string_view returns,
            std::span<const std::string_view> arg_keys = {});
  bool is_bound(std::string_view name) const;
  std::vector<std::string> bound_names() const;

  // The dispatcher: true when the name is a bound command (the request was handed to its
  // wrapper); false for an unknown name, the request then released unanswered (the transport
  // answers "Command {} not found"). Matching is exact and allocates nothing.
  bool invoke_handler(App& app, CommandRequest&& req) const;

 private:
  struct Entry {
    const CommandSpec* spec;
    CommandWrapper wrapper;
  };
  const Entry* find(std::string_view name) const;
  // Entries grouped by name length (7..32), each group in table order.
  std::vector<Entry> by_length_[33];
};

// Stops the program at start over a binding that disagrees with the table: one line on standard
// error naming the command (or the binding file) and what is wrong, then abort.
[[noreturn]] void binding_fault(std::string_view name, const std::string& what);

// The message the transport answers for an unknown name.
std::string command_not_found_message(std::string_view name);

// Dispatches a request: the bound command's wrapper, or the "Command {} not found" rejection.
void dispatch(App& app, const CommandRegistry& registry, CommandRequest&& req);

}  // namespace kw
