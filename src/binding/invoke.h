#pragma once
// The one form of every command wrapper: read the arguments by key in the body's parameter order,
// inject the application handle and ServerState, call the body, answer once.
//
// Binding a command (in src/{owner}/commands.cpp, the one file that binds the commands whose owner
// in the table is that folder's name):
//     Result<std::string> rename_server_folder(App& app, const std::string& folder,
//                                              const std::string& new_name);
//     void register_settings_commands(CommandRegistry& registry) {
//       CommandBinder b(registry, __FILE__);
//       bind_command<&rename_server_folder>(b, "rename_server_folder");
//     }
// A body is synchronous when it returns a value, `Result<T>` or `Status` (it then runs on the
// runtime's blocking pool), asynchronous when it returns `Task<…>` of those (a task on the
// runtime's workers); either way the dispatcher returns before the body ends, but for a synchronous
// body called from a thread that may wait (CallerThread::MayWait), which runs there. Parameters of type `App&`,
// `ServerState&` and `KeyringPrompt` (the call's) are injected; every other parameter is read, in order, under the keys
// the command table lists. The binding is checked against the table at start: owner, run mode, number and types of the
// page arguments.
//
// A command of many arguments takes the trailing ones as one record: the body's last parameter is a
// record (KW_RECORD) marked `using FromCallKeys = void;`, read field by field from the call's own
// keys that the leading parameters left, each field under its JSON key (the wire keeps every key at
// the top level of the argument object):
//     struct RuleSettings {
//       using FromCallKeys = void;
//       std::string trigger;
//       std::optional<uint64_t> empty_minutes;
//     };
//     KW_RECORD(RuleSettings, "RuleSettings",
//               KW_REQUIRED(trigger),
//               KW_KEY("emptyMinutes", KW_OPTIONAL(empty_minutes)));
//     // Table arguments: folder, id, trigger, emptyMinutes.
//     Status update_rule(std::string folder, std::string id, RuleSettings settings);
// Its fields count as page arguments, in their declared order: the binding check holds them to the
// table's keys and types, and each is read as a parameter would be (an optional one absent or null
// reads none, a text one is checked by its kind, a refusal names the field's key).
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "lib/command.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"
namespace kw {

class ServerState;
namespace invoke_detail {

template <class A>
constexpr bool is_injected_v = std::is_same_v<A, App&> || std::is_same_v<A, ServerState&> ||
                               std::is_same_v<A, const App&> || std::is_same_v<A, KeyringPrompt>;

template <class A>
using slot_t = std::conditional_t<is_injected_v<A>, std::monostate, std::decay_t<A>>;

template <class T>
struct unwrap_task {
  using type = T;
  static constexpr bool async = false;
};
template <class T>
struct unwrap_task<Task<T>> {
  using type = T;
  static constexpr bool async = true;
};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// The reply's JSON text for a body's value.
template <class T>
std::string reply_text(const T& v) {
  if constexpr (is_pair<T>::value) return "[" + json::to_compact(v.first) + "," + json::to_compact(v.second) + "]";
  else return json::to_compact(v);
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {
  using value_type = T;
};

// The reply's JSON form in the command table's words ("nothing", "list of text", "pair of A and B").
template <class T>
std::string value_type_name() {
  if constexpr (is_pair<T>::value)
    return "pair of " + value_type_name<typename T::first_type>() + " and " +
           value_type_name<typename T::second_type>();
  else return std::string(json::type_name<T>());
}
template <class R>
std::string reply_type_name() {
  using V = typename unwrap_task<R>::type;
  if constexpr (std::is_void_v<V> || std::is_same_v<V, Status>) return "nothing";
  else if constexpr (is_result<V>::value) return value_type_name<typename is_result<V>::value_type>();
  else return value_type_name<V>();
}

// Answers the request with a body's outcome: a plain value, Result<T> or Status.
template <class R>
void answer_with(AnswerChannel& ch, R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    if (r.ok()) ch.resolve("null");
    else ch.reject(std::move(r).take_error().message);
  } else if constexpr (is_result<D>::value) {
    if (r.ok()) ch.resolve(reply_text(r.value()));
    else ch.reject(std::move(r).take_error().message);
  } else {
    ch.resolve(reply_text(r));
  }
}

std::string arg_error(const CommandSpec& spec, unsigned idx, const std::string& message);
// The value under the argument's key: the value, none (key absent) or the lookup error.
const nlohmann::json* lookup_arg(const CommandSpec& spec, unsigned idx, const CommandRequest& req, bool optional,
                                 std::string& error, bool& absent);

// The checks every text argument passes by its kind in the command table (`ArgKind`, lib/command.h)
// before any body sees it, whichever front end made the call: a folder is an absolute path without
// NUL or "."/".." components, the name of something about to be made holds no control,
// bidirectional or other invisible format characters, a console line holds no CR, LF or NUL, and plain text holds no
// NUL. False with the refusal's text in `error`.
bool check_arg_text(const CommandSpec& spec, unsigned idx, const nlohmann::json& value, std::string& error);

// A record whose fields are the call's trailing keys (see the head of this file).
template <class D>
concept CallRecord = requires {
  typename D::FromCallKeys;
};

// Reads the record `out` of type `type` from the call's keys, its fields from the command table's
// argument `first` on.
bool read_call_record(const CommandSpec& spec, unsigned first, const CommandRequest& req,
                      const json::detail::TypeDesc& type, void* out, std::string& error);

template <class D>
constexpr bool is_optional_v = false;
template <class T>
constexpr bool is_optional_v<std::optional<T>> = true;

template <class D>
bool read_arg(const CommandSpec& spec, unsigned idx, const CommandRequest& req, D& out, std::string& error) {
  bool absent = false;
  std::string lookup_error;
  const nlohmann::json* v = lookup_arg(spec, idx, req, is_optional_v<D>, lookup_error, absent);
  if (!v && !absent) {
    error = arg_error(spec, idx, lookup_error);
    return false;
  }
  if (absent) {
    out = D{};
    return true;
  }
  if (!check_arg_text(spec, idx, *v, error)) return false;
  auto r = json::from_value<D>(*v);
  if (!r.ok()) {
    error = arg_error(spec, idx, r.error());
    return false;
  }
  out = std::move(r).value();
  return true;
}

template <class... Args>
struct Reader {
  using Slots = std::tuple<slot_t<Args>...>;

  // Reads each page argument in order; stops at the first failure.
  static bool read(const CommandSpec& spec, const CommandRequest& req, Slots& slots, std::string& error) {
    return read_from<0, 0>(spec, req, slots, error);
  }

  template <size_t I, unsigned K>
  static bool read_from(const CommandSpec& spec, const CommandRequest& req, Slots& slots, std::string& error) {
    if constexpr (I == sizeof...(Args)) {
      return true;
    } else {
      using A = std::tuple_element_t<I, std::tuple<Args...>>;
      if constexpr (is_injected_v<A>) {
        return read_from<I + 1, K>(spec, req, slots, error);
      } else if constexpr (CallRecord<std::decay_t<A>>) {
        static_assert(I + 1 == sizeof...(Args), "a record read from the call's keys is the body's last parameter");
        return read_call_record(spec, K, req, json::detail::type_desc<std::decay_t<A>>(), &std::get<I>(slots), error);
      } else {
        if (!read_arg(spec, K, req, std::get<I>(slots), error)) return false;
        return read_from<I + 1, K + 1>(spec, req, slots, error);
      }
    }
  }

  template <size_t I>
  static decltype(auto) pass(App& app, KeyringPrompt prompt, Slots& slots) {
    using A = std::tuple_element_t<I, std::tuple<Args...>>;
    if constexpr (std::is_same_v<A, KeyringPrompt>) return prompt;
    else if constexpr (std::is_same_v<A, ServerState&>) return (app.state());
    else if constexpr (is_injected_v<A>) return (app);
    else return std::move(std::get<I>(slots));
  }

  template <class F, size_t... I>
  static decltype(auto) call(F f, App& app, KeyringPrompt prompt, Slots& slots, std::index_sequence<I...>) {
    return f(pass<I>(app, prompt, slots)...);
  }

  template <class A>
  static std::string_view arg_type_name() {
    if constexpr (is_injected_v<A>) return {};
    else return json::type_name<std::decay_t<A>>();
  }
  // The page arguments' types, and their keys where the body names them (a record's fields; empty
  // for a plain parameter, whose key only the table gives).
  static std::vector<std::string_view> page_types() {
    std::vector<std::string_view> out;
    (add_page_args<Args>(out, false), ...);
    return out;
  }
  static std::vector<std::string_view> page_keys() {
    std::vector<std::string_view> out;
    (add_page_args<Args>(out, true), ...);
    return out;
  }
  template <class A>
  static void add_page_args(std::vector<std::string_view>& out, bool keys) {
    if constexpr (is_injected_v<A>) {
      return;
    } else if constexpr (CallRecord<std::decay_t<A>>) {
      const auto& desc = json::detail::type_desc<std::decay_t<A>>();
      for (size_t f = 0; f < desc.field_count; ++f)
        out.push_back(keys ? desc.fields[f].key : std::string_view(desc.fields[f].type->name));
    } else {
      out.push_back(keys ? std::string_view() : arg_type_name<A>());
    }
  }
};

void reject_fault(AnswerChannel& ch, const CommandSpec& spec, std::exception_ptr ep);

template <auto Body>
struct Binder;

template <class R, class... Args, R (*Body)(Args...)>
struct Binder<Body> {
  using Rd = Reader<Args...>;
  static constexpr bool async = unwrap_task<R>::async;
  static std::string reply_type() { return reply_type_name<R>(); }

  static void wrap(App& app, const CommandSpec& spec, CommandRequest&& req) {
    if constexpr (!async) {
      // A synchronous body may wait (the keyring's time-out, disk, network): it runs on the
      // runtime's blocking pool, never on the window's event loop; a caller whose thread may wait
      // has it run there, and pays no hand-off. The request is taken here as the hand-off takes
      // it, so its answer channel is let go once answered, before the dispatcher returns.
      if (req.caller == CallerThread::MayWait) return run_sync(app, spec, CommandRequest(std::move(req)));
      app.runtime().post_blocking(
          [&app, &spec, req = std::move(req)]() mutable { run_sync(app, spec, std::move(req)); });
    } else {
      // The whole request, answer channel included, moves into a task on the runtime.
      app.runtime().spawn(run_async(app, spec, std::move(req)));
    }
  }

  static void run_sync(App& app, const CommandSpec& spec, CommandRequest&& req) {
    auto& ch = *req.answer;
    KeyringPromptScope prompt(req.keyring_prompt);
    try {
      typename Rd::Slots slots;
      std::string error;
      if (!Rd::read(spec, req, slots, error)) return ch.reject(std::move(error));
      if constexpr (std::is_void_v<R>) {
        Rd::call(Body, app, req.keyring_prompt, slots, std::index_sequence_for<Args...>{});
        ch.resolve("null");
      } else {
        answer_with(ch, Rd::call(Body, app, req.keyring_prompt, slots, std::index_sequence_for<Args...>{}));
      }
    } catch (...) {
      reject_fault(ch, spec, std::current_exception());
    }
  }

  // A coroutine takes its state as parameters (copied into its frame), never as lambda captures.
  static Task<void> run_async(App& app, const CommandSpec& spec, CommandRequest req) {
    auto ch = req.answer;
    try {
      typename Rd::Slots slots;
      std::string error;
      if (!Rd::read(spec, req, slots, error)) {
        ch->reject(std::move(error));
        co_return;
      }
      using V = typename unwrap_task<R>::type;
      if constexpr (std::is_void_v<V>) {
        co_await Rd::call(Body, app, req.keyring_prompt, slots, std::index_sequence_for<Args...>{});
        ch->resolve("null");
      } else {
        answer_with(*ch, co_await Rd::call(Body, app, req.keyring_prompt, slots, std::index_sequence_for<Args...>{}));
      }
    } catch (...) {
      reject_fault(*ch, spec, std::current_exception());
    }
  }
};

}  // namespace invoke_detail

// Binds the commands of one owner. Made from `__FILE__` of src/{owner}/commands.cpp: the owner is the
// name of the folder holding the file, and a binder made in a file of another name stops the
// program at start.
class CommandBinder {
 public:
  CommandBinder(CommandRegistry& registry, std::string_view file);
  // A binder that checks no owner, for registries that tests and benchmarks build.
  static CommandBinder any_owner(CommandRegistry& registry) { return CommandBinder(registry); }

  CommandRegistry& registry() const { return *registry_; }
  std::string_view owner() const { return owner_; }

 private:
  explicit CommandBinder(CommandRegistry& registry) : registry_(&registry) {}
  CommandRegistry* registry_;
  std::string owner_;
};

template <auto Body>
void bind_command(const CommandBinder& binder, std::string_view name) {
  using B = invoke_detail::Binder<Body>;
  auto types = B::Rd::page_types();
  auto keys = B::Rd::page_keys();
  binder.registry().bind(name, binder.owner(), &B::wrap, B::async ? RunMode::Async : RunMode::Sync, types,
                         B::reply_type(), keys);
}

}  // namespace kw
