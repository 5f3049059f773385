#pragma once
// The page's `plugin:updater|…` calls: "check", then "download", "install" or
// "download_and_install" by the handle (`id`) the check answered.
#include <memory>

#include "platform/plugins.h"

namespace kw::updater {

class Updater;

// Answers one call with `u`, later, from the runtime. A call other than "check" without a u32 `id`
// is refused with the plugin argument error.
void serve_plugin_call(App& app, Updater& u, const PluginCall& call, std::shared_ptr<AnswerChannel> ch);

}  // namespace kw::updater
