#include "automation/stops.h"

#include "lib/app.h"
#include "server_process/console.h"
#include "server_process/server_state.h"
#include "server_process/stop.h"

namespace kw {

Task<Status> stop_server_marked(App& app, std::string folder) {
  mark_remote_stop(app.state(), folder);
  Status s = co_await stop_server(app, app.state(), folder);
  if (!s) (void)consume_remote_stop(app.state(), folder);
  co_return s;
}

}  // namespace kw
