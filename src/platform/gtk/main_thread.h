#pragma once
// The GLib main context owns the main thread: the window, the web view, the tray and every
// synchronous command run there. Work from other threads is queued onto it.
#include <functional>

namespace kw::gtk {

// Records the calling thread as the main thread (once, at start).
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else queued on the main context.
void run_on_main(std::function<void()> fn);
// Queues `fn` on the main context even when called there.
void post_to_main(std::function<void()> fn);

}  // namespace kw::gtk
