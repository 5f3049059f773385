/*
 * Puts an icon with a menu into the desktop's tray by exporting two D-Bus objects, a
 * StatusNotifierItem and a com.canonical.dbusmenu. build stores the handlers and menu, exports the
 * objects, claims a bus name and announces it to the watcher; a step that fails after the objects'
 * export has begun is undone through unregister. From then on the tray host drives the code: it
 * reads properties and the menu layout, and its clicks come back as method calls that end in
 * handlers_. Those calls are dispatched by the GLib main context that was current when build
 * registered the objects, so it has to be running.
 */
#include "platform/gtk/tray.h"

#include <unistd.h>

#include "lib/app.h"
#include "platform/session_bus.h"

namespace kw::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Applies to each of the two blocking calls in build separately, so an unresponsive bus and
// watcher can hold the caller for about 10 seconds in total.
constexpr int kCallTimeoutMs = 5000;

// GDBus checks incoming calls against this description before the callbacks see them, so the
// g_variant_get formats below rely on the argument types given here. The values returned have to
// match the declared types too. The order of the two interfaces matters: build takes the item as
// interfaces[0] and the menu as interfaces[1].
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

// Parsed on the first call and kept for the life of the process, as the registered objects go on
// using the interface descriptions.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// An array without elements has nothing to infer its type from, so the element type is passed
// explicitly.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Holds a reference of its own on the icon, since icon_pixmaps scales it anew whenever a host
// asks. A null icon is kept as null.
StatusNotifierTray::StatusNotifierTray(GdkPixbuf* icon) : icon_(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr) {}

StatusNotifierTray::~StatusNotifierTray() {
  // The registered objects carry `this` as their user data, so they must leave the bus before the
  // members they read are gone.
  unregister();
  if (icon_) g_object_unref(icon_);
}

// Undoes whatever part of build was reached: a registration id of 0 or an empty bus name marks a
// step that did not happen. A null bus_ means there is nothing to undo, so a failed build followed
// by the destructor does the work only once.
void StatusNotifierTray::unregister() {
  if (!bus_) return;
  if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
  item_reg_ = menu_reg_ = 0;
  // The connection is shared, so dropping our reference need not close it and the name has to be
  // given back by hand. No callback is passed: the answer is not waited for, and a failure goes
  // unnoticed.
  if (!bus_name_.empty())
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  bus_name_.clear();
  g_object_unref(bus_);
  bus_ = nullptr;
}

Status StatusNotifierTray::build(const std::vector<TrayMenuItem>& menu, TrayHandlers handlers) {
  // Set before anything is exported, so that the first call from a host already finds the handlers
  // and the menu.
  handlers_ = std::move(handlers);
  menu_ = menu;
  GError* error = nullptr;
  // The bus the start opened (within its limit), never one of the tray's own: see session_bus.h.
  auto bus = session_bus();
  if (!bus) return err(bus.error());
  // A reference of our own, released in unregister.
  bus_ = G_DBUS_CONNECTION(g_object_ref(*bus));

  GDBusNodeInfo* info = node_info();
  // The null third entry is the property setter; the properties are all declared read-only, so
  // none is needed.
  static const GDBusInterfaceVTable item_vtable = {
      &StatusNotifierTray::on_item_call, &StatusNotifierTray::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {
      &StatusNotifierTray::on_menu_call, &StatusNotifierTray::on_menu_property, nullptr, {}};
  item_reg_ =
      g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0], &item_vtable, this, nullptr, &error);
  // Tried only when the item was registered. Otherwise `error` is already set, and GLib does not
  // allow a second error to be written over it.
  if (item_reg_)
    menu_reg_ =
        g_dbus_connection_register_object(bus_, kMenuPath, info->interfaces[1], &menu_vtable, this, nullptr, &error);
  if (!item_reg_ || !menu_reg_) {
    std::string why = dbus_error_text(error);
    unregister();
    return err(why);
  }

  // The process id keeps the names of several running instances apart; process 4321 asks for
  // "org.kde.StatusNotifierItem-4321-1". The objects are exported before the name is claimed, so
  // whoever sees the name finds them behind it.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* owned =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!owned) {
    std::string why = dbus_error_text(error);
    unregister();
    return err(why);
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // 1 is the bus's answer for "now the primary owner". A call that succeeds can still bring
  // another answer, such as 3 when somebody else holds the name.
  if (reply != 1) {
    unregister();
    return err("the bus name " + name + " is taken");
  }
  // Stored only once the name is ours, because unregister releases whatever is stored here.
  bus_name_ = name;

  // Announces the item to the watcher, which hands it on to the tray hosts. NO_AUTO_START keeps
  // the bus from launching a watcher: on a desktop without one the call fails and build returns
  // the error, with the name and objects withdrawn.
  GVariant* registered = g_dbus_connection_call_sync(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                     "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                                     g_variant_new("(s)", name.c_str()), nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!registered) {
    std::string why = dbus_error_text(error);
    unregister();
    return err(why);
  }
  g_variant_unref(registered);
  return ok();
}

// Renders the icon at several sizes so that a host can pick the one nearest its panel. The result
// is a floating variant that the caller passes on to GDBus.
GVariant* StatusNotifierTray::icon_pixmaps() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon_, size, size, GDK_INTERP_HYPER);
    if (!scaled) continue;
    // Both branches yield a reference of our own, so rgba and scaled are each released once below,
    // even when they are the same pixbuf.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(scaled) ? GDK_PIXBUF(g_object_ref(scaled))
                                                       : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Rows are found by stride, as a pixbuf may pad them beyond size * 4 bytes. The target is
        // packed: at size 16 the pixel x=1, y=1 starts at (1 * 16 + 1) * 4 = 68. An opaque red
        // pixel, read as 255, 0, 0, 255, is written as 255, 255, 0, 0.
        const guchar* s = px + y * stride + x * 4;
        guchar* d = &argb[(size_t(y) * size + x) * 4];
        d[0] = s[3];  // ARGB, network byte order
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      }
    // Copies the bytes, so argb may go out of scope at the end of this round.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
    g_object_unref(rgba);
    g_object_unref(scaled);
  }
  return g_variant_builder_end(&b);
}

// Menu ids are positions in menu_ plus one, because 0 is the root in dbusmenu. With three entries,
// ids 1 to 3 describe menu_[0] to menu_[2], and any other id but 0 gets an empty dictionary.
GVariant* StatusNotifierTray::item_properties(int id) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (id > 0 && size_t(id) <= menu_.size()) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menu_[size_t(id) - 1].text.c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

// Builds the whole tree in one go: the root with id 0 and one level of entries, each with an empty
// list of children. item_properties supplies the properties here as well, so the layout and the
// single queries agree.
GVariant* StatusNotifierTray::menu_layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (size_t i = 0; i < menu_.size(); ++i) {
    GVariant* child = g_variant_new("(i@a{sv}@av)", int(i + 1), item_properties(int(i + 1)),
                                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    // Children travel as "av", so each entry is wrapped in a variant of its own.
    g_variant_builder_add(&children, "v", child);
  }
  return g_variant_new("(i@a{sv}av)", 0, item_properties(0), &children);
}

void StatusNotifierTray::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant*, GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<StatusNotifierTray*>(self);
  // Answered before the handler runs, so the host does not wait for what a click sets off.
  // ContextMenu and Scroll get this same empty answer and do nothing more.
  g_dbus_method_invocation_return_value(inv, nullptr);
  // A primary click on the icon arrives as Activate (the button's release); the menu opens by the
  // host's own handling of the secondary button.
  if (!t->handlers_.on_icon) return;
  if (g_strcmp0(method, "Activate") == 0)
    t->handlers_.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  else if (g_strcmp0(method, "SecondaryActivate") == 0)
    t->handlers_.on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, true});
}

GVariant* StatusNotifierTray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar* prop, GError**, gpointer self) {
  auto* t = static_cast<StatusNotifierTray*>(self);
  const std::string p = prop;
  // IconName stays empty further down, so the picture comes from IconPixmap alone.
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("kettleway");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return t->icon_pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
  // FALSE tells the host that the item has an action of its own, so a primary click is sent as
  // Activate instead of opening the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // A string fits every property that gets this far, as those left over are all declared with type
  // "s". A new property of another type needs its own line above.
  return g_variant_new_string("");  // Title, IconName, IconThemePath and the other names: none
}

void StatusNotifierTray::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* t = static_cast<StatusNotifierTray*>(self);
  const std::string m = method;
  if (m == "GetLayout") {
    // The arguments are not looked at: the full tree is sent whatever parent or depth was asked
    // for. The revision stays 1, since menu_ is filled in build and no LayoutUpdated signal is
    // sent from here.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", 1u, t->menu_layout()));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // The null skips the list of wanted property names; each id gets its full set.
    g_variant_get(params, "(ai@as)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) g_variant_builder_add(&b, "(i@a{sv})", id, t->item_properties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = t->item_properties(id);
    GVariant* v = g_variant_lookup_value(props, name, nullptr);
    // The dictionary is still floating, so it is sunk first and then released. `v` holds a
    // reference of its own and stays valid; `name` points into params.
    g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    g_variant_unref(v);
  } else if (m == "Event" || m == "EventGroup") {
    // The events are copied out first: the ids and names are read from params, which belongs to
    // the invocation, and answering gives that up. The handlers run after the answer, so the host
    // is not kept waiting.
    std::vector<std::pair<gint32, std::string>> events;
    if (m == "Event") {
      gint32 id = 0;
      const gchar* ev = nullptr;
      g_variant_get(params, "(i&svu)", &id, &ev, nullptr, nullptr);
      events.emplace_back(id, ev);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* ev = nullptr;
      GVariant* data = nullptr;
      guint32 ts = 0;
      while (g_variant_iter_loop(it, "(i&svu)", &id, &ev, &data, &ts)) events.emplace_back(id, ev);
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    // Event kinds other than "clicked", such as "hovered", are dropped, and so are the root and
    // ids beyond the menu. With three entries id 3 reaches menu_[2], whose own id goes to the
    // handler, while id 4 is ignored.
    for (const auto& [id, ev] : events)
      if (ev == "clicked" && id > 0 && size_t(id) <= t->menu_.size())
        if (t->handlers_.on_menu) t->handlers_.on_menu(t->menu_[size_t(id) - 1].id);
  } else if (m == "AboutToShow") {
    // FALSE says the layout the host already has is still good, so it need not fetch it again
    // before showing the menu.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// These values are the same for any tray, so the user data is not used.
GVariant* StatusNotifierTray::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar* prop, GError**, gpointer) {
  const std::string p = prop;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  return g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);  // IconThemePath
}

}  // namespace kw::gtk
