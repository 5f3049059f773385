#pragma once
// What the desktop layer offers to put up the tray icon, without GTK: the menu's items, the icon's
// events, and the factory that builds it (gtk/tray.h is the one of the program; tests use fakes).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kw {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool button_up = true;
};

// Where the tray's events go, on the main thread.
struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;   // a menu item was chosen, by its id
  std::function<void(const TrayIconEvent&)> on_icon;  // the icon was clicked
};

class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  virtual bool has_icon() const = 0;
  // Builds the tray icon with `menu`; its events go to `handlers`. An error when it cannot be
  // built.
  virtual Status build(const std::vector<TrayMenuItem>& menu, TrayHandlers handlers) = 0;
};

}  // namespace kw
