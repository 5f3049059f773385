#include "automation/stops.h"

#include "lib/app.h"
#include "lib/text.h"
#include "server_process/console.h"
#include "server_process/server_log.h"
#include "server_process/server_state.h"
#include "server_process/stop.h"

namespace kw {

bool is_stop_console_command(std::string_view command) {
  std::string_view t = trim_unicode(command);
  if (t.starts_with('/')) t.remove_prefix(1);
  const auto end = t.find_first_of(" \t");
  const std::string word = ascii_lower(t.substr(0, end));
  return word == "stop" || word == "quit";
}

Task<Status> stop_server_marked(App& app, std::string folder) {
  mark_remote_stop(app.state(), folder);
  Status s = co_await stop_server(app, app.state(), folder);
  if (!s) (void)consume_remote_stop(app.state(), folder);
  co_return s;
}

Task<Result<std::string>> send_server_command_marked(App& app, std::string folder, std::string command) {
  const bool stop = is_stop_console_command(command);
  if (stop) mark_remote_stop(app.state(), folder);
  auto r = co_await send_server_command(app, app.state(), folder, std::move(command));
  if (stop && !r) (void)consume_remote_stop(app.state(), folder);
  co_return r;
}

}  // namespace kw
