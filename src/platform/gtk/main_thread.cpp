#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <thread>

namespace kw::gtk {

namespace {
std::thread::id g_main_thread;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
  // An idle source on the default context: it runs on the thread that iterates that context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) fn();
  else post_to_main(std::move(fn));
}

}  // namespace kw::gtk
