#pragma once
// The application icon, built into the executable: the default window icon and the tray icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kw::gtk {

// A new reference to the icon at its full size (256 px), or null when it does not decode.
GdkPixbuf* load_app_icon();

}  // namespace kw::gtk
