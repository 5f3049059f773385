// The window bench's baseline: the least a WebKitGTK window does before its first paint, and the
// memory it holds then. A GTK window of the program's size with one web view that loads one line of
// text; no core, no page, no IPC. The page reports its first contentful paint (wall-clock ms since
// the epoch) through its title, and this prints it on standard output:
//   first-paint at=EPOCH_MS how=paint-entry|frame navigation_at=EPOCH_MS
// It then runs until it is killed.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>-</title></head>"
    "<body><div id=root>Minimal window</div><script>"
    "function report(at, how) { document.title = 'first-paint at=' + at.toFixed(1) + ' how=' + how"
    "  + ' navigation_at=' + performance.timeOrigin.toFixed(1); }"
    "let done = false;"
    "try { new PerformanceObserver((list) => { for (const e of list.getEntries())"
    "  if (!done && e.name === 'first-contentful-paint') { done = true;"
    "    report(performance.timeOrigin + e.startTime, 'paint-entry'); } })"
    "  .observe({ type: 'paint', buffered: true }); } catch (e) {}"
    "requestAnimationFrame(() => requestAnimationFrame(() => { if (!done) { done = true;"
    "  report(performance.timeOrigin + performance.now(), 'frame'); } }));"
    "</script></body></html>";

static void on_title(WebKitWebView* view, GParamSpec* pspec, gpointer data) {
  (void)pspec;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (title && strncmp(title, "first-paint ", 12) == 0) {
    printf("%s\n", title);
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
