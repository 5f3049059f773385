#pragma once
// Plugin calls ("plugin:…") in the test host: the core's plugin router with no window; dialogs
// answer as cancelled; the events the page listens to are noted for its event stream.
#include "event_stream.h"
#include "lib/app.h"
#include "lib/command.h"
#include "platform/plugins.h"

namespace kw {

class HostPlugins : public PluginHost {
 public:
  HostPlugins(App& app, test_host::EventInterest& interest) : app_(app), interest_(interest) {}
  void handle(CommandRequest&& req) { handle_plugin_call(app_, std::move(req), *this); }
  void listen(const std::string& event) override { interest_.listen(event); }
  void unlisten(const std::string& event) override { interest_.unlisten(event); }

 private:
  App& app_;
  test_host::EventInterest& interest_;
};

}  // namespace kw
