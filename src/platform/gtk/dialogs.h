#pragma once
// The native dialogs: GTK file choosers and message boxes, modal to the window `main`.
#include <gtk/gtk.h>

#include <functional>

#include "platform/plugins.h"

namespace kw::gtk {

class GtkDialogs final : public Dialogs {
 public:
  // `parent` answers the window the dialogs belong to (null: none).
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void open(const OpenDialogOptions& opts, std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SaveDialogOptions& opts, std::function<void(std::optional<std::string>)> done) override;
  void message(const std::string& title, const std::string& text, const std::string& kind,
               std::function<void(bool)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace kw::gtk
