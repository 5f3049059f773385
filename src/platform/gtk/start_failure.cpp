#include "platform/gtk/start_failure.h"

#include <gtk/gtk.h>

namespace kw::gtk {

bool show_start_failure(const std::string& message, GdkPixbuf* icon) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (icon) gtk_window_set_default_icon(icon);
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", kStartFailureTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), kStartFailureTitle);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // The words can be copied: some hold the command that mends what stops the start.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  g_list_free(children);
  // The focus on Close, not on the words (a selectable label takes it and shows itself selected).
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
  if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE))
    gtk_widget_grab_focus(close);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return true;
}

}  // namespace kw::gtk
