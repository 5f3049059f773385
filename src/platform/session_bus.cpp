#include "platform/session_bus.h"

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>

namespace kw {

namespace {

struct Opened {
  GDBusConnection* bus = nullptr;
  std::string error;
};

// Where GLib's answer to the open goes, on the context the open was asked from.
struct Opening {
  bool done = false;
  GDBusConnection* bus = nullptr;
  std::string error;
};

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* opening = static_cast<Opening*>(data);
  GError* error = nullptr;
  opening->bus = g_bus_get_finish(result, &error);
  if (!opening->bus) opening->error = dbus_error_text(error);
  opening->done = true;
}

Opened open_bus() {
  // The types and classes of a connection and of a proxy first, while no other thread uses GLib.
  g_type_class_unref(g_type_class_ref(G_TYPE_DBUS_CONNECTION));
  g_type_class_unref(g_type_class_ref(G_TYPE_DBUS_PROXY));
  // The bus itself, asked for on a context of our own, so that the wait has a limit: GLib's own
  // wait for a bus that takes the connection and never answers has none.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  auto* opening = new Opening;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, opening);
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(kSessionBusLimit.count()));
  g_source_set_callback(
      timer,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, ctx);
  while (!opening->done && !late) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(ctx);

  Opened out;
  if (opening->done) {
    out.bus = opening->bus;
    out.error = std::move(opening->error);
    delete opening;
    g_main_context_unref(ctx);
    return out;
  }
  out.error = "the session bus did not answer within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSessionBusLimit).count()) + " s";
  // The answer is still taken when it comes, on a thread of its own: GLib then lets go of a
  // connection that failed, and the keyring's later calls try anew. Until then they wait for this
  // one, each within its own time.
  std::thread([ctx, opening] {
    while (!opening->done) g_main_context_iteration(ctx, TRUE);
    delete opening;
    g_main_context_unref(ctx);
  }).detach();
  return out;
}

}  // namespace

Result<GDBusConnection*> session_bus() {
  static std::once_flag once;
  static Opened opened;
  std::call_once(once, [] { opened = open_bus(); });
  if (!opened.bus) return err(opened.error);
  return opened.bus;
}

std::string dbus_error_text(GError* e) {
  if (!e) return "unknown error";
  g_dbus_error_strip_remote_error(e);
  std::string s = e->message;
  g_error_free(e);
  return s;
}

}  // namespace kw
