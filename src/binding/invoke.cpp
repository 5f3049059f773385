#include "binding/invoke.h"

#include "lib/log.h"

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

const nlohmann::json* lookup_arg(const CommandSpec& spec, unsigned idx, const CommandRequest& req,
                                 bool optional, std::string& error, bool& absent) {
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

void reject_fault(AnswerChannel& ch, const CommandSpec& spec, std::exception_ptr ep) {
  const std::string what = exception_text(ep);
  log_line("command " + std::string(spec.name) + " failed: " + what);
  ch.reject("Command " + std::string(spec.name) + " failed: " + what);
}

}  // namespace kw::invoke_detail

namespace kw {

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
