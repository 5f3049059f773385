/*
 * Marks the stop before starting it, so the mark already stands when the server ends; a failed
 * stop hands its own mark back.
 */
#include "automation/stops.h"

#include "lib/app.h"
#include "server_process/console.h"
#include "server_process/server_state.h"
#include "server_process/stop.h"

namespace kw {

Task<Status> stop_server_marked(App& app, std::string folder) {
  const uint64_t mark = mark_stop(app, folder);
  Status s = co_await stop_server(app, app.state(), folder);
  if (!s) take_back_stop_mark(app.state(), folder, mark);
  co_return s;
}

}  // namespace kw
