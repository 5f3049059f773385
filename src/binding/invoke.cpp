/*
 * Finds and checks a command call's arguments by key, and works out which owner a binder binds
 * for. The header's templates call in here for the untyped part: lookup_arg finds the value,
 * check_arg_text judges its text by the argument's kind, and only then is it converted.
 * read_call_record takes the same steps for each field of a record, through type descriptions. A
 * refusal travels back as text in an error parameter, while an exception caught by the wrapper
 * ends in reject_fault.
 */
#include "binding/invoke.h"

#include "lib/log.h"
#include "lib/safe_path.h"
#include "lib/text.h"

namespace kw::invoke_detail {

std::string arg_error(const CommandSpec& spec, unsigned idx, const std::string& message) {
  std::string out = "invalid args `";
  out += spec.args[idx].key;
  out += "` for command `";
  out += spec.name;
  out += "`: ";
  out += message;
  return out;
}

// Three outcomes: the value's address inside `req`, which must outlive its use; null with `absent`
// set, for an optional argument without its key; or null with `error` filled. Arguments that are
// no object count as a missing key.
const nlohmann::json* lookup_arg(const CommandSpec& spec, unsigned idx, const CommandRequest& req, bool optional,
                                 std::string& error, bool& absent) {
  const char* key = spec.args[idx].key;
  if (req.raw_bytes) {
    error = std::string("command ") + spec.name + " expected a value for key " + key +
            " but the IPC call used a bytes payload";
    return nullptr;
  }
  if (req.args.is_object()) {
    auto it = req.args.find(key);
    if (it != req.args.end()) return &*it;
  }
  if (optional) {
    absent = true;
    return nullptr;
  }
  error = std::string("command ") + spec.name + " missing required key " + key;
  return nullptr;
}

bool read_call_record(const CommandSpec& spec, unsigned first, const CommandRequest& req,
                      const json::detail::TypeDesc& type, void* out, std::string& error) {
  for (size_t f = 0; f < type.field_count; ++f) {
    const json::detail::FieldDesc& field = type.fields[f];
    // Fields follow the leading arguments in the table: with `first` = 2, the second field is
    // argument 3.
    const unsigned idx = first + static_cast<unsigned>(f);
    void* member = field.member(out);
    const bool optional = field.type->kind == json::detail::Kind::Optional;
    bool absent = false;
    std::string lookup_error;
    const nlohmann::json* v = lookup_arg(spec, idx, req, optional, lookup_error, absent);
    if (absent) {
      // An optional field without its key is cleared rather than left with what `out` held.
      field.type->clear(member);
      continue;
    }
    if (!v) {
      error = arg_error(spec, idx, lookup_error);
      return false;
    }
    if (!check_arg_text(spec, idx, *v, error)) return false;
    std::string read_error;
    if (!json::detail::read_value(*field.type, *v, member, read_error)) {
      error = arg_error(spec, idx, read_error);
      return false;
    }
  }
  return true;
}

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// None means the text may pass. FolderOrNone takes only a truly empty text as no folder,
// FolderOrBlank also one of spaces and tabs.
std::optional<std::string> text_problem(ArgKind kind, std::string_view text) {
  switch (kind) {
    case ArgKind::ServerFolder:
    case ArgKind::Folder: return folder_path_problem(text);
    case ArgKind::FolderOrNone:
      if (text.empty()) return std::nullopt;
      return folder_path_problem(text);
    case ArgKind::FolderOrBlank: {
      const std::string_view t = trim_spaces(text);
      if (t.empty()) return std::nullopt;
      return folder_path_problem(t);
    }
    // White space around a new name is trimmed by the body; what is left is judged.
    case ArgKind::NewName: return new_name_problem(trim_unicode(text));
    case ArgKind::FreeText: return std::nullopt;
    case ArgKind::ConsoleLine: return console_line_problem(text);
    case ArgKind::PlayerName: return player_name_problem(text);
    case ArgKind::Text: break;
  }
  if (text.find('\0') != std::string_view::npos) return std::string(kNulProblem);
  return std::nullopt;
}

}  // namespace

// A string, or each string directly inside an array, is judged; anything else passes and is left
// to the typed reading that follows. The text in `error` is the problem alone, without arg_error's
// prefix.
bool check_arg_text(const CommandSpec& spec, unsigned idx, const nlohmann::json& value, std::string& error) {
  const ArgKind kind = spec.args[idx].kind;
  std::optional<std::string> problem;
  if (value.is_string()) {
    problem = text_problem(kind, value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_string()) problem = text_problem(kind, item.get_ref<const std::string&>());
      // Stop at once, or the next good item would wipe the problem out.
      if (problem) break;
    }
  }
  if (!problem) return true;
  error = std::move(*problem);
  return false;
}

void reject_fault(AnswerChannel& ch, const CommandSpec& spec, std::exception_ptr ep) {
  const std::string what = exception_text(ep);
  log_line("command " + std::string(spec.name) + " failed: " + what);
  ch.reject("Command " + std::string(spec.name) + " failed: " + what);
}

}  // namespace kw::invoke_detail

namespace kw {

// For "src/backup/commands.cpp" the file's name is split off first, then the last part of the
// rest, "backup", becomes the owner. A path with no folder leaves the owner empty and is refused.
CommandBinder::CommandBinder(CommandRegistry& registry, std::string_view file) : registry_(&registry) {
  // "…/src/{owner}/commands.cpp", as the compiler spells the file's path.
  constexpr std::string_view kFile = "commands.cpp";
  const size_t slash = file.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
  const size_t folder_slash = folder.find_last_of('/');
  owner_ = folder_slash == std::string_view::npos ? folder : folder.substr(folder_slash + 1);
  if (name != kFile || owner_.empty())
    binding_fault(file, "commands are bound only from their owner's folder, in its commands.cpp");
}

}  // namespace kw
