#pragma once
// A start that cannot go on says why where its user looks: a launch from the desktop's menu has no
// terminal anyone reads, so where a display opens the words come in a dialog of their own too.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>

namespace kw::gtk {

// The dialog's title, by which a test finds it.
inline constexpr const char* kStartFailureTitle = "Kettleway cannot start";

// Shows `message` in a dialog (with `icon`, may be null) and returns once it is closed; false at
// once where no display opens.
bool show_start_failure(const std::string& message, GdkPixbuf* icon);

// The dialog of show_start_failure, built but not shown (GTK set up by the caller): its words can
// be selected, and a command in them ("kill -CONT 1234") is never broken across two lines, so that
// it reads, and is copied, as it is typed. Its label of `message` is the one whose text it is.
GtkWidget* start_failure_dialog(const std::string& message);

}  // namespace kw::gtk
