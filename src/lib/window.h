#pragma once
// What the core may ask of the one window `main`. The desktop layer implements it; the test host
// and a windowless run have none.
#include <string>

namespace kw {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Each call is marshalled onto the thread that owns the window; failures are ignored.
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_visible() = 0;
  // Raises the page's close-requested event, as a click on the window's close control would.
  virtual void request_close() = 0;
  // Destroys the window for good; the event loop ends once no window is left.
  virtual void destroy() = 0;
};

// Shows, unminimizes and focuses the window, each step tried even when the one before failed.
inline void focus_main_window(WindowControl* w) {
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}

}  // namespace kw
