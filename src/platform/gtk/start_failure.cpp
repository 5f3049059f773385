#include "platform/gtk/start_failure.h"

#include <regex>
#include <utility>
#include <vector>

namespace kw::gtk {

namespace {

// The commands the start failures give the user to type: `kill` with an optional signal and a pid.
std::vector<std::pair<size_t, size_t>> command_ranges(const std::string& text) {
  static const std::regex command(R"(\bkill( -[A-Z]+)? [0-9]+)");
  std::vector<std::pair<size_t, size_t>> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), command); it != std::sregex_iterator(); ++it)
    found.emplace_back(static_cast<size_t>(it->position()), static_cast<size_t>(it->position() + it->length()));
  return found;
}

// Each command of `text` kept on one line: no break inside its range (the text itself, and so what
// a selection copies, keeps its plain spaces).
void keep_commands_whole(GtkLabel* label, const std::string& text) {
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& [begin, end] : command_ranges(text)) {
    PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
    whole->start_index = static_cast<guint>(begin);
    whole->end_index = static_cast<guint>(end);
    pango_attr_list_insert(attrs, whole);
  }
  gtk_label_set_attributes(label, attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace

GtkWidget* start_failure_dialog(const std::string& message) {
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", kStartFailureTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), kStartFailureTitle);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // The words can be copied: some hold the command that mends what stops the start.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    GtkLabel* label = GTK_LABEL(l->data);
    gtk_label_set_selectable(label, TRUE);
    if (message == gtk_label_get_text(label)) keep_commands_whole(label, message);
  }
  g_list_free(children);
  // The focus on Close, not on the words (a selectable label takes it and shows itself selected).
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE))
    gtk_widget_grab_focus(close);
  return d;
}

bool show_start_failure(const std::string& message, GdkPixbuf* icon) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (icon) gtk_window_set_default_icon(icon);
  GtkWidget* d = start_failure_dialog(message);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return true;
}

}  // namespace kw::gtk
