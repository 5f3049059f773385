#include "settings/running_check.h"

#include "lib/app.h"

namespace kw {

namespace {
struct RunningCheckPart {
  ServerRunningCheck check;
};
}  // namespace

void set_server_running_check(App& app, ServerRunningCheck check) {
  app.part<RunningCheckPart>().check = std::move(check);
}

Result<bool> server_is_running(App& app, const std::string& folder) {
  const ServerRunningCheck& check = app.part<RunningCheckPart>().check;
  // Fail closed: a composition that forgot the check must not let a restore, rename or delete
  // touch a server that may be running.
  if (!check) return err(std::string(kNoRunningCheck));
  return check(folder);
}

}  // namespace kw
