/*
 * Decodes the embedded PNG bytes in memory and hands the caller a reference it must release.
 */
#include "platform/gtk/app_icon.h"

namespace kw::gtk {

namespace {
const unsigned char kIconPng[] = {
#include "platform/gtk/app_icon_data.inc"
};
}  // namespace

GdkPixbuf* load_app_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, kIconPng, sizeof kIconPng, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so without this reference the unref below would free it.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace kw::gtk
