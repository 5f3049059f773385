/*
 * Matches page calls to commands by name and gives each call at most one answer. The table in
 * command_table.inc is the authority: bind() compares a wrapper with its row, aborts on a mismatch
 * and files it by name length. dispatch() then finds the entry through invoke_handler() and moves
 * the request into the wrapper, or rejects an unknown name. The registry takes no lock, so binding
 * must be finished before other threads dispatch.
 */
#include "lib/command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/app.h"
#include "lib/log.h"

namespace kw {

namespace {
// The trailing arguments of a row fill CommandSpec::args in order; NARGS says how many of its 13
// slots are in use.
#define KW_COMMAND(NAME, MODE, OWNER, REPLY, RETURNS, PAGE, NARGS, ...) \
  CommandSpec{NAME, RunMode::MODE, OWNER, REPLY, RETURNS, PAGE, NARGS, __VA_ARGS__},
const CommandSpec kSpecs[] = {
#include "command_table.inc"
};
#undef KW_COMMAND
}  // namespace

std::span<const CommandSpec> command_specs() { return kSpecs; }

// The pointer leads into the static table, so registry entries can keep it for the life of the
// process.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& s : kSpecs)
    if (name == s.name) return &s;
  return nullptr;
}

AnswerChannel::~AnswerChannel() {
  // A call must always settle: a request dropped without an answer is rejected here.
  if (!done_.load()) answer(false, "The command ended without an answer");
}

void AnswerChannel::answer(bool ok, std::string payload) {
  // The exchange lets one caller through when several threads answer at once; a separate load and
  // store could let two reach the sink.
  if (done_.exchange(true)) return;
  if (sink_) sink_(ok, std::move(payload));
}

CommandRegistry::CommandRegistry() = default;

[[noreturn]] void binding_fault(std::string_view name, const std::string& what) {
  std::fprintf(stderr, "command binding fault: %.*s: %s\n", int(name.size()), name.data(), what.c_str());
  std::abort();
}

void CommandRegistry::bind(std::string_view name, std::string_view owner, CommandWrapper wrapper, RunMode mode,
                           std::span<const std::string_view> arg_types, std::string_view returns,
                           std::span<const std::string_view> arg_keys) {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) binding_fault(name, "not in the command table");
  if (!owner.empty() && owner != spec->owner)
    binding_fault(name, std::string("owned by ") + spec->owner + " in the table, bound from " + std::string(owner) +
                            "/commands.cpp");
  if (is_bound(name)) binding_fault(name, "bound twice");
  if (spec->mode != mode) binding_fault(name, "run mode differs from the table");
  // Must come before the loops below, which index arg_types and the row's args by the same count.
  if (arg_types.size() != spec->arg_count)
    binding_fault(name, "takes " + std::to_string(arg_types.size()) + " page arguments, the table has " +
                            std::to_string(spec->arg_count));
  for (unsigned i = 0; i < spec->arg_count; ++i)
    if (arg_types[i] != spec->args[i].type)
      binding_fault(name, std::string("argument `") + spec->args[i].key + "` is " + std::string(arg_types[i]) +
                              " in the body, " + spec->args[i].type + " in the table");
  // Keys are optional: the list may be shorter than the arguments, and an empty key skips the
  // comparison for its position.
  for (unsigned i = 0; i < arg_keys.size() && i < spec->arg_count; ++i)
    if (!arg_keys[i].empty() && arg_keys[i] != spec->args[i].key)
      binding_fault(name, "argument " + std::to_string(i + 1) + " is `" + std::string(arg_keys[i]) +
                              "` in the body, `" + spec->args[i].key + "` in the table");
  if (returns != spec->returns)
    binding_fault(name, "answers " + std::string(returns) + " in the body, " + spec->returns + " in the table");
  // Names in the table must have 7 to 32 characters: by_length_ ends at index 32, and find()
  // answers null outside that range.
  by_length_[name.size()].push_back(Entry{spec, wrapper});
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  const size_t len = name.size();
  // Checked before indexing, since the name comes from the request and may have any length. Within
  // a group the lengths are equal, so memcmp over len bytes decides an exact match.
  if (len < 7 || len > 32) return nullptr;
  for (const auto& e : by_length_[len])
    if (std::memcmp(e.spec->name, name.data(), len) == 0) return &e;
  return nullptr;
}

bool CommandRegistry::is_bound(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> CommandRegistry::bound_names() const {
  std::vector<std::string> out;
  // Going through the table rather than by_length_ gives the names in table order, whatever order
  // they were bound in.
  for (const auto& s : kSpecs)
    if (is_bound(s.name)) out.emplace_back(s.name);
  return out;
}

bool CommandRegistry::invoke_handler(App& app, CommandRequest&& req) const {
  const Entry* e = find(req.name);
  if (!e) return false;
  e->wrapper(app, *e->spec, std::move(req));
  return true;
}

std::string command_not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<std::string> call_size_problem(size_t bytes) {
  if (bytes <= kMaxCallBytes) return std::nullopt;
  // In MB to a tenth (whole MB without one), never shown as the limit itself: 17,000,000 bytes are
  // 16.2 MB, one byte over the limit 16.1.
  const uint64_t mb = uint64_t(1) << 20;
  // Adding half a MB before dividing rounds to the nearest tenth: 17,000,000 bytes give
  // 170,524,288 / 1,048,576 = 162, printed as 16.2. One byte over the limit rounds to 160, equal
  // to limit_tenths, and is raised to 161.
  uint64_t tenths = (uint64_t(bytes) * 10 + mb / 2) / mb;
  const uint64_t limit_tenths = uint64_t(kMaxCallBytes) * 10 / mb;
  if (tenths <= limit_tenths) tenths = limit_tenths + 1;
  const std::string size =
      std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string());
  return "The call is too large (" + size + " MB; at most " + std::to_string(kMaxCallBytes >> 20) + " MB).";
}

void dispatch(App& app, const CommandRegistry& registry, CommandRequest&& req) {
  // invoke_handler moves the request only when it takes it; an unknown name's channel is let go
  // here once refused, as a taken request's is by the wrapper.
  if (!registry.invoke_handler(app, std::move(req)) && req.answer) {
    // req is still whole here although it was passed with std::move: that is only a cast, and
    // invoke_handler() returns false before anything is moved out.
    req.answer->reject(command_not_found_message(req.name));
    req.answer.reset();
  }
}

}  // namespace kw
