#pragma once
// Plugin calls ("plugin:…") in the test host: the core's plugin router with no window; dialogs
// answer as cancelled.
#include "lib/app.h"
#include "lib/command.h"
#include "platform/plugins.h"

namespace kw {

class HostPlugins : public PluginHost {
 public:
  explicit HostPlugins(App& app) : app_(app) {}
  void handle(CommandRequest&& req) { handle_plugin_call(app_, std::move(req), *this); }

 private:
  App& app_;
};

}  // namespace kw
