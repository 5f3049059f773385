/*
 * Checks the arguments of the page's updater calls and answers them from a coroutine on the
 * runtime. serve_plugin_call refuses a missing or bad handle at once, through the channel.
 * Otherwise run_operation awaits the Updater and resolves or rejects the same channel.
 */
#include "updater/plugin_calls.h"

#include <climits>
#include <optional>

#include "lib/app.h"
#include "updater/updater.h"

namespace kw::updater {

namespace {

using nlohmann::json;

Task<void> run_operation(App& app, Updater& u, std::string op, uint32_t id, std::shared_ptr<AnswerChannel> ch) {
  if (op == "check") {
    auto found = co_await u.check(app);
    if (!found) ch->reject(found.error());
    else
      ch->resolve(
          (*found ? pending_json(**found) : json(nullptr)).dump(-1, ' ', false, json::error_handler_t::replace));
    co_return;
  }
  if (op == "download" || op == "download_and_install") {
    // The handle goes into each event, so the page can tell which download it belongs to.
    DownloadEventFn progress = [&app, id](const DownloadEvent& e) {
      app.events().emit(kProgressEvent, progress_payload(id, e));
    };
    Status fetched = co_await u.download(app, id, std::move(progress));
    if (!fetched) {
      ch->reject(fetched.error());
      co_return;
    }
    if (op == "download") {
      ch->resolve("null");
      co_return;
    }
  }
  // "download_and_install" arrives here after a good download, "install" directly.
  Status installed = co_await app.runtime().run_blocking([&u, id] { return u.install(id); });
  if (installed) ch->resolve("null");
  else ch->reject(installed.error());
}

}  // namespace

void serve_plugin_call(App& app, Updater& u, const PluginCall& call, std::shared_ptr<AnswerChannel> ch) {
  uint32_t id = 0;
  if (call.operation != "check") {
    const json* v = nullptr;
    if (call.args.is_object())
      if (auto it = call.args.find("id"); it != call.args.end()) v = &*it;
    if (!v) return ch->reject(plugin_argument_error(call.name, "id", "missing field `id`"));
    // -1, 1.5 and "1" are not unsigned numbers; 4294967296 is, but would be cut to 0 as a u32.
    if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX)
      return ch->reject(plugin_argument_error(call.name, "id", "expected a u32"));
    id = v->get<uint32_t>();
  }
  // The name is copied because the coroutine may outlive `call`; `app` and `u` are held by
  // reference and must outlive the coroutine.
  app.runtime().spawn(run_operation(app, u, std::string(call.operation), id, std::move(ch)));
}

}  // namespace kw::updater
