#pragma once
// The tray icon: a StatusNotifierItem of our own on the session bus, registered with the
// StatusNotifierWatcher, with its menu exported as com.canonical.dbusmenu. A click on the icon
// (Activate) and the menu's items reach the handlers given to `build` on the main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/tray.h"

namespace kw::gtk {

class StatusNotifierTray final : public TrayFactory {
 public:
  // `icon` may be null (no icon: set-up then goes on without a tray). Takes a reference.
  explicit StatusNotifierTray(GdkPixbuf* icon);
  ~StatusNotifierTray() override;

  bool has_icon() const override { return icon_ != nullptr; }
  Status build(const std::vector<TrayMenuItem>& menu, TrayHandlers handlers) override;

 private:
  static void on_item_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                    const gchar* prop, GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                                    const gchar* prop, GError** error, gpointer self);
  GVariant* icon_pixmaps() const;
  GVariant* menu_layout() const;
  GVariant* item_properties(int id) const;
  void unregister();

  GdkPixbuf* icon_ = nullptr;
  TrayHandlers handlers_;
  std::vector<TrayMenuItem> menu_;
  GDBusConnection* bus_ = nullptr;
  guint item_reg_ = 0, menu_reg_ = 0;
  std::string bus_name_;
};

}  // namespace kw::gtk
