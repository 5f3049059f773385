#pragma once
// A front door: a way into the program's commands other than the page (the local automation API,
// the website's relay). Each door has an allow-list of its own and reaches a command the one way
// the page does, through `dispatch` and the binder, so every argument rule of the command table
// (lib/command.h `ArgKind`) holds for it as well.
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime.h"

namespace kw {

class App;
class CommandRegistry;

// A command's answer: the reply's JSON text when `ok`, else the error message.
struct CommandAnswer {
  bool ok = false;
  std::string payload;
};

// Hands the App the registry its front doors dispatch to (the composition root does, with the
// program's registry). A door of an App given none answers every call "Command {name} not found".
void install_command_registry(App& app, const CommandRegistry& registry);

class FrontDoor {
 public:
  FrontDoor(std::initializer_list<std::string_view> allowed) : allowed_(allowed) {}

  bool allows(std::string_view command) const;

  // Dispatches the call when the door allows it (else answers "Command {name} not found", as the
  // dispatcher does for an unknown name) and resumes the caller on its own executor with the answer.
  // The caller's executor is kept busy until the answer has come.
  Task<CommandAnswer> call(App& app, std::string command, nlohmann::json args) const;

 private:
  std::vector<std::string_view> allowed_;
};

}  // namespace kw
