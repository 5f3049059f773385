#pragma once
// The window `main`: a GTK window without decorations holding the web view that shows the
// embedded page from our own URI scheme, the IPC bridge (script message handler with reply) and
// the event delivery to the page. Built into the window module only (window_module.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/gtk/dialogs.h"
#include "platform/gtk/window_module.h"
#include "platform/plugins.h"

namespace kw {
class App;
class DeepLinks;
struct PageAsset;
}  // namespace kw

namespace kw::gtk {

// The scheme and origin the page is served from (not "kettleway", which is the deep-link scheme).
inline constexpr const char* kPageScheme = "kwapp";
inline constexpr const char* kPageOrigin = "kwapp://localhost";

class DesktopWindow final : public PluginWindow, public PluginHost {
 public:
  using Options = DesktopWindowOptions;
  // Creates the window hidden, with the page loading.
  DesktopWindow(App& app, DeepLinks& links, Options opts);
  ~DesktopWindow() override;

  // WindowControl
  void show() override;
  void unminimize() override;
  void set_focus() override;
  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() override;
  bool is_visible() override;
  void request_close() override;
  void destroy() override;
  // PluginWindow
  void maximize() override;
  void unmaximize() override;
  void start_dragging() override;
  bool is_minimized() override;
  bool is_focused() override;
  Size inner_size() override;
  Size outer_size() override;
  Position inner_position() override;
  Position outer_position() override;
  double scale_factor() override;
  void set_theme(WindowTheme theme) override;
  // PluginHost
  PluginWindow* window() override { return this; }
  Dialogs* dialogs() override { return &dialogs_; }
  DeepLinks* deep_links() override { return &links_; }
  void listen(const std::string& event) override;
  void unlisten(const std::string& event) override;
  Status restart() override;

 private:
  bool listening(const std::string& event) const;
  void deliver_event(const std::string& name, const nlohmann::json& payload);
  void on_page_call(JSCValue* value, WebKitScriptMessageReply* reply);
  bool close_requested();  // true when the page took the request
  void emit_resized();     // `kettleway://resized` with the last known size
  // The plain bytes of a page file, decompressed on its first request and kept for the next ones.
  GBytes* page_file(const PageAsset& asset);

  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  bool takes_drag(GdkDragContext* context) const;  // a drag of files from elsewhere, for the page
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  App& app_;
  DeepLinks& links_;
  Options opts_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkDialogs dialogs_;
  std::map<std::string, int> listeners_;  // event -> number of page listeners (main thread only)
  GdkWindowState state_ = GdkWindowState(0);
  int last_width_ = 0, last_height_ = 0;
  // The mouse button held down on the page, for start_dragging.
  bool pressed_ = false;
  guint press_button_ = 0;
  gdouble press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  // A drag of files the page takes: inside the window, and the drop whose data is awaited.
  bool drag_inside_ = false;
  GdkDragContext* awaited_drop_ = nullptr;
  std::map<const PageAsset*, GBytes*> page_files_;  // main thread only
};

}  // namespace kw::gtk
