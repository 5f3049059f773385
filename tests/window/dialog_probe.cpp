// The start-failure dialog's words laid out at every width from 200 to 700 pixels: says at how many
// of them a command in the words ("kill -CONT 1234", "kill 1234") would be broken across two lines,
// and exits 1 when at any. Built by run.sh beside the program's own dialog code, and given the words
// a refused launch printed.
#include <cstdio>
#include <regex>
#include <string>

#include "platform/gtk/start_failure.h"

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: dialog_probe WORDS (with a display)\n");
    return 2;
  }
  const std::string message = argv[1];
  GtkWidget* dialog = kw::gtk::start_failure_dialog(message);
  GtkLabel* words = nullptr;
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data) && message == gtk_label_get_text(GTK_LABEL(l->data))) words = GTK_LABEL(l->data);
  g_list_free(children);
  if (!words) {
    std::fprintf(stderr, "dialog_probe: no label holds the words\n");
    return 2;
  }
  PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(words));
  const std::regex command(R"(kill( -[A-Z]+)? [0-9]+)");
  int commands = 0;
  int broken = 0;
  for (int width = 200; width <= 700; ++width) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    bool breaks = false;
    commands = 0;
    for (auto it = std::sregex_iterator(message.begin(), message.end(), command); it != std::sregex_iterator(); ++it) {
      ++commands;
      int first = 0;
      int last = 0;
      int x = 0;
      pango_layout_index_to_line_x(layout, static_cast<int>(it->position()), FALSE, &first, &x);
      pango_layout_index_to_line_x(layout, static_cast<int>(it->position() + it->length() - 1), FALSE, &last, &x);
      if (first != last) {
        if (broken < 3)
          std::printf("at %d px \"%s\" is broken across lines %d and %d\n", width, it->str().c_str(), first, last);
        breaks = true;
      }
    }
    broken += breaks;
  }
  std::printf("%d commands; %d of 501 widths break one\n", commands, broken);
  g_object_unref(layout);
  gtk_widget_destroy(dialog);
  return commands > 0 && broken == 0 ? 0 : 1;
}
