#include "platform/gtk/desktop_window.h"

#include <libsoup/soup.h>

#include <cstring>

#include "lib/app.h"
#include "lib/command.h"
#include "page/page_assets.h"
#include "platform/deep_links.h"
#include "platform/dropped_files.h"
#include "platform/gtk/main_thread.h"
#include "platform/identity.h"

namespace kw::gtk {

using nlohmann::json;

namespace {

constexpr const char* kHandlerName = "kettleway";
constexpr const char* kCloseRequested = "kettleway://close-requested";
constexpr const char* kResized = "kettleway://resized";
constexpr const char* kDragDrop = "kettleway://drag-drop";

// One pending answer to the page. The WebKit objects are used and released on the main thread
// only; a call that is dropped unanswered still settles the page's promise.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;

  void answer(bool ok, const std::string& payload) {
    if (answered) return;
    answered = true;
    if (ok) {
      JSCValue* v = jsc_value_new_string(context, payload.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, payload.c_str());
    }
  }
  ~PendingReply() {
    if (!answered) webkit_script_message_reply_return_error_message(reply, "The call ended without an answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* p = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  // The last owner may be a worker thread: the release goes to the main thread.
  return std::shared_ptr<PendingReply>(p, [](PendingReply* q) { run_on_main([q] { delete q; }); });
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const size_t n = std::strlen(kPageOrigin);
  return std::strncmp(uri, kPageOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

}  // namespace

DesktopWindow::DesktopWindow(App& app, DeepLinks& links, Options opts)
    : app_(app), links_(links), opts_(std::move(opts)), dialogs_([this] { return window_; }) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  GdkGeometry least{};
  least.min_width = kWindowMinWidth;
  least.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &least, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, TRUE);

  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", opts_.webview_data_dir.c_str(), "base-cache-directory",
                                      opts_.webview_cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kPageScheme, &DesktopWindow::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::kettleway",
                   G_CALLBACK(&DesktopWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&DesktopWindow::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&DesktopWindow::on_page_gone), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&DesktopWindow::on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&DesktopWindow::on_button), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&DesktopWindow::on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&DesktopWindow::on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&DesktopWindow::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&DesktopWindow::on_drag_data), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopWindow::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&DesktopWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&DesktopWindow::on_window_state), this);

  app_.events().add_listener([this](const std::string& name, const json& payload) {
    run_on_main([this, name, payload] { deliver_event(name, payload); });
  });

  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/index.html").c_str());
}

DesktopWindow::~DesktopWindow() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  for (auto& [asset, bytes] : page_files_) g_bytes_unref(bytes);
}

// ---- the page, served from the embedded files

// The web process waits on these answers for the first paint: they are made on the main thread
// at once, from bytes decompressed once (a reload, or a view's script asked again, costs nothing).
GBytes* DesktopWindow::page_file(const PageAsset& asset) {
  if (auto it = page_files_.find(&asset); it != page_files_.end()) return it->second;
  auto body = decompress_page_asset(asset);
  if (!body) return nullptr;
  auto* plain = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      plain->data(), plain->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, plain);
  page_files_.emplace(&asset, bytes);
  return bytes;
}

void DesktopWindow::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw && *raw ? raw : "/";
  if (path == "/") path = "/index.html";
  const PageAsset* asset = find_page_asset(path);
  if (!asset) return finish_status(request, 404, "Not Found");
  GBytes* bytes = static_cast<DesktopWindow*>(self)->page_file(*asset);
  if (!bytes) return finish_status(request, 500, "Internal Server Error");

  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(page_content_security_policy()).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only our own page navigates in the window; links elsewhere and new windows are refused.
gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_own_page(uri) || (uri && std::strcmp(uri, "about:blank") == 0)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* DesktopWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  // A new document starts with no listeners.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) w->listeners_.clear();
}

// A page whose process ended (crashed, or killed for memory) answers no event: it holds no close
// request any more, so that closing the window still works.
void DesktopWindow::on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<DesktopWindow*>(self)->listeners_.clear();
}

// ---- the IPC bridge

gboolean DesktopWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer self) {
  static_cast<DesktopWindow*>(self)->on_page_call(value, reply);
  return TRUE;
}

void DesktopWindow::on_page_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = make_pending(reply, jsc_value_get_context(value));
  if (!view_ || !is_own_page(webkit_web_view_get_uri(view_))) {
    pending->answer(false, "Calls are accepted from the application's own page only");
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  if (auto too_large = call_size_problem(text ? std::strlen(text) : 0)) {
    g_free(text);
    pending->answer(false, *too_large);
    return;
  }
  json msg = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    pending->answer(false, "Invalid call: expected { cmd, args }");
    return;
  }
  CommandRequest req;
  req.name = msg["cmd"].get<std::string>();
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) req.args = std::move(*it);
  req.answer = std::make_shared<AnswerChannel>([pending](bool ok, std::string payload) {
    run_on_main([pending, ok, payload = std::move(payload)] { pending->answer(ok, payload); });
  });
  // The window's event loop never waits: a sync body is handed to the blocking pool
  // (CallerThread::EventLoop, the default), never run here.
  auto answer = req.answer;
  try {
    if (!handle_plugin_call(app_, std::move(req), *this)) dispatch(app_, *opts_.commands, std::move(req));
  } catch (const std::exception& e) {
    answer->reject(e.what());
  }
}

// ---- events to the page

void DesktopWindow::listen(const std::string& event) { ++listeners_[event]; }

void DesktopWindow::unlisten(const std::string& event) {
  auto it = listeners_.find(event);
  if (it != listeners_.end() && --it->second <= 0) listeners_.erase(it);
}

bool DesktopWindow::listening(const std::string& event) const { return listeners_.count(event) != 0; }

void DesktopWindow::deliver_event(const std::string& name, const json& payload) {
  if (!view_ || !listening(name)) return;
  std::string script = "window.__KETTLEWAY_EVENT__ && window.__KETTLEWAY_EVENT__(" +
                       json(name).dump(-1, ' ', true, json::error_handler_t::replace) + ", " +
                       payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// ---- files dragged onto the window
//
// A drag of files from another program (it carries a text/uri-list) is the page's while it listens
// to `kettleway://drag-drop`: the page hears {type: "over"} when such a drag enters the window,
// {type: "leave"} when it leaves (GTK also leaves just before a drop), and {type: "drop", paths}
// with the local paths it named, possibly none. The web view never sees these drags; any other
// drag (from inside the page, or of text) stays the web view's own.

bool DesktopWindow::takes_drag(GdkDragContext* context) const {
  if (!listening(kDragDrop) || gtk_drag_get_source_widget(context) != nullptr) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

gboolean DesktopWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (!w->takes_drag(context)) return FALSE;
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  gdk_drag_status(context,
                  (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context), time);
  if (!w->drag_inside_) {
    w->drag_inside_ = true;
    w->app_.events().emit(kDragDrop, json{{"type", "over"}});
  }
  return TRUE;
}

void DesktopWindow::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (!w->drag_inside_) return;
  w->drag_inside_ = false;
  w->app_.events().emit(kDragDrop, json{{"type", "leave"}});
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean DesktopWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                     gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (!w->takes_drag(context)) return FALSE;
  w->awaited_drop_ = context;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void DesktopWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (context != w->awaited_drop_) return;
  w->awaited_drop_ = nullptr;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::vector<std::string> paths;
  if (bytes && length > 0)
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length)));
  const bool any = !paths.empty();
  w->app_.events().emit(kDragDrop, json{{"type", "drop"}, {"paths", std::move(paths)}});
  gtk_drag_finish(context, any, FALSE, time);
}

// ---- closing

bool DesktopWindow::close_requested() {
  if (!listening(kCloseRequested)) return false;
  app_.events().emit(kCloseRequested, nullptr);
  return true;
}

gboolean DesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<DesktopWindow*>(self)->close_requested() ? TRUE : FALSE;
}

void DesktopWindow::request_close() {
  run_on_main([this] {
    if (window_ && !close_requested()) destroy();
  });
}

// Always queued, also on the main thread: the page's `destroy` call arrives inside the web view's
// own message signal, and the view must not go away under it (the call is answered first).
void DesktopWindow::destroy() {
  post_to_main([this] {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

void DesktopWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  if (w->opts_.on_destroyed) w->opts_.on_destroyed();
}

// ---- window state

gboolean DesktopWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    w->pressed_ = true;
    w->press_button_ = event->button;
    w->press_x_ = event->x_root;
    w->press_y_ = event->y_root;
    w->press_time_ = event->time;
  } else if (event->type == GDK_BUTTON_RELEASE && event->button == w->press_button_) {
    w->pressed_ = false;
  }
  return FALSE;  // the page gets every click
}

void DesktopWindow::emit_resized() {
  const double scale = scale_factor();
  app_.events().emit(kResized, json{{"width", int(last_width_ * scale)}, {"height", int(last_height_ * scale)}});
}

gboolean DesktopWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  if (event->width != w->last_width_ || event->height != w->last_height_) {
    w->last_width_ = event->width;
    w->last_height_ = event->height;
    w->emit_resized();
  }
  return FALSE;
}

// The page reads is_maximized again on every resize; the new size and the new state may arrive in
// either order, so a change of the maximised state counts as a resize too.
gboolean DesktopWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  w->state_ = event->new_window_state;
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) w->emit_resized();
  return FALSE;
}

// Every window call runs on the main thread; calls from elsewhere are queued (actions) or
// answered from the last known state there (reads are made by page calls, on the main thread).

void DesktopWindow::show() {
  run_on_main([this] {
    if (window_) gtk_widget_show(GTK_WIDGET(window_));
  });
}
void DesktopWindow::unminimize() {
  run_on_main([this] {
    if (window_) gtk_window_deiconify(window_);
  });
}
void DesktopWindow::set_focus() {
  run_on_main([this] {
    if (window_) gtk_window_present(window_);
  });
}
void DesktopWindow::minimize() {
  run_on_main([this] {
    if (window_) gtk_window_iconify(window_);
  });
}
void DesktopWindow::maximize() {
  run_on_main([this] {
    if (window_) gtk_window_maximize(window_);
  });
}
void DesktopWindow::unmaximize() {
  run_on_main([this] {
    if (window_) gtk_window_unmaximize(window_);
  });
}
void DesktopWindow::toggle_maximize() {
  run_on_main([this] {
    if (!window_) return;
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  });
}
void DesktopWindow::start_dragging() {
  run_on_main([this] {
    if (!window_ || !pressed_) return;
    gtk_window_begin_move_drag(window_, gint(press_button_), gint(press_x_), gint(press_y_), press_time_);
    // The window manager takes the pointer: the release never reaches the page.
    pressed_ = false;
  });
}

bool DesktopWindow::is_maximized() { return window_ && gtk_window_is_maximized(window_); }
bool DesktopWindow::is_visible() { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool DesktopWindow::is_minimized() { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
bool DesktopWindow::is_focused() { return window_ && gtk_window_is_active(window_); }

double DesktopWindow::scale_factor() { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

PluginWindow::Size DesktopWindow::inner_size() {
  if (!window_) return {};
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const double s = scale_factor();
  return {int(w * s), int(h * s)};
}
PluginWindow::Size DesktopWindow::outer_size() { return inner_size(); }  // no decorations

PluginWindow::Position DesktopWindow::outer_position() {
  if (!window_) return {};
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const double s = scale_factor();
  return {int(x * s), int(y * s)};
}
PluginWindow::Position DesktopWindow::inner_position() { return outer_position(); }

// The native parts drawn by GTK rather than by the page (the popup of a drop-down list, dialogs)
// follow GTK's theme, not the page's colour scheme: they get its dark variant while the page is
// dark and its light one while it is light. The settings are the application's own, so "System"
// hands both back to the desktop's values (which the web view's prefers-color-scheme follows too).
void DesktopWindow::set_theme(WindowTheme theme) {
  run_on_main([theme] {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gtk_settings_reset_property(settings, "gtk-theme-name");
    if (theme == WindowTheme::System) {
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
      return;
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark, nullptr);
    // A desktop theme that is itself a dark variant ("Adwaita-dark") ignores the preference: for
    // the light look, its base theme.
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    const std::string current = name ? name : "";
    g_free(name);
    constexpr std::string_view kDark = "-dark";
    if (theme == WindowTheme::Light && current.size() > kDark.size() &&
        g_ascii_strcasecmp(current.c_str() + current.size() - kDark.size(), kDark.data()) == 0)
      g_object_set(settings, "gtk-theme-name", current.substr(0, current.size() - kDark.size()).c_str(), nullptr);
  });
}

Status DesktopWindow::restart() {
  if (!opts_.restart) return err("Restart is not available here");
  return opts_.restart();
}

}  // namespace kw::gtk

extern "C" kw::PluginWindow* kw_create_desktop_window(kw::App& app, kw::DeepLinks& links,
                                                      kw::gtk::DesktopWindowOptions&& opts) {
  return new kw::gtk::DesktopWindow(app, links, std::move(opts));
}
