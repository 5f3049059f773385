/* What the window smoke test asks of the X server and of the session bus, from outside the
 * program:
 *   xprobe find TITLE                 id of the largest top-level window titled TITLE (exit 1: none)
 *   xprobe state WID                  "viewable", "unmapped" or "gone"
 *   xprobe shot WID FILE              saves the window's pixels as PNG, prints the number of colours
 *   xprobe close WID                  asks the window to close, as a window manager's close button
 *   xprobe size WID                   the window's width and height: "W H"
 *   xprobe minsize WID                the least size the window asks the window manager for: "W H"
 *                                     ("0 0" when it sets none)
 *   xprobe click WID X Y              moves the pointer to X,Y in the window and clicks the left button
 *   xprobe key WID KEYS               gives the window the keyboard's focus and presses KEYS, a key's
 *                                     name with modifiers before it ("Tab", "shift+Tab", "ctrl+k")
 *   xprobe type WID TEXT              types TEXT (letters, digits and spaces) into the window
 *   xprobe resize WID W H             makes the window W by H pixels (there is no window manager)
 *   xprobe diff A.png B.png X0 Y0 X1 Y1
 *                                     the number of pixels in the box X0..X1, Y0..Y1 that differ
 *                                     between two shots of the window
 *   xprobe bands WID X REFX Y0 Y1     the runs of rows Y0..Y1 where the pixel at X differs from the
 *                                     one at REFX of the same row, one "FIRST LAST RRGGBB RRGGBB" line
 *                                     each (the colours at X and at REFX in its middle row)
 *   xprobe drop WID X Y URILIST       drags URILIST (a text/uri-list) from a window of its own onto X,Y of
 *                                     the window and drops it there, as a file manager would (XDND);
 *                                     prints "accepted" or "refused" as the window finished the drop
 *   xprobe tray TITLE SECONDS         plays the tray host: owns org.kde.StatusNotifierWatcher, waits
 *                                     for an item, prints its menu labels and icon sizes, clicks the
 *                                     icon (Activate), waits for window TITLE to become viewable,
 *                                     then chooses the menu item labelled "Quit".
 *   xprobe a11y APP                   what a screen reader finds of the application APP on the
 *                                     accessibility bus: one "ROLE: NAME" line per object, indented by
 *                                     its depth, the web page's objects included (exit 1: no APP)
 *   xprobe a11y-press APP ROLE NAME   does the first action (a press, for a button) of APP's first
 *                                     object of that role and name, as a screen reader would
 *   xprobe a11y-hear APP SECONDS TEXT [ROLE NAME]
 *                                     listens on the accessibility bus as a screen reader does: walks
 *                                     APP's tree (which has the page tell the bus of its objects),
 *                                     does the first action of APP's first object of that role and
 *                                     name (if given; "listening" is printed before), then prints each
 *                                     event a screen reader speaks
 *                                     (a block added to a live region, text inserted into one, an
 *                                     announcement), one "EVENT [LIVE]: TEXT" line each; exit 0 once
 *                                     one says TEXT within SECONDS, 1 if none does
 *   xprobe a11y-named APP SECONDS ROLE NAME
 *                                     listens on the accessibility bus until an event tells of an
 *                                     object of ROLE whose name matches the regex NAME (an object
 *                                     added, a name changed, the focus come to it): prints
 *                                     "listening" once it listens, then "EVENT: ROLE: NAME"; exit 0
 *                                     once one does within SECONDS, 1 if none does
 *   xprobe a11y-busy APP SECONDS ROLE NAME
 *                                     listens on the accessibility bus until an object of ROLE whose
 *                                     name matches the regex NAME is heard busy, then no longer busy
 *                                     (its state-changed:busy events): prints "listening" once it
 *                                     listens, then "EVENT DETAIL: ROLE: NAME" each; exit 0 when it
 *                                     was heard busy exactly once within SECONDS, 1 otherwise
 *   xprobe a11y-tips APP WID PATTERN SHOTS MOST
 *                                     presses Tab in the window (at most MOST times) until each of
 *                                     APP's push buttons named by the regex PATTERN had the focus, and
 *                                     each time reads where the tip it shows lies: one line a tip
 *                                     ("inside", or "outside" with by how much), the window saved as
 *                                     SHOTS-N.png; exit 1 when a tip leaves the window, a button
 *                                     shows none or one was not reached
 */
#include "xprobe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Display *dpy;

static int open_display(void) {
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xprobe: cannot open display\n");
    return 0;
  }
  return 1;
}

static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

static int title_is(Window w, const char *title) {
  char *name = NULL;
  int same = 0;
  if (XFetchName(dpy, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

static Window find_window(const char *title) {
  Window root_ret, parent, *kids = NULL, best = 0;
  unsigned n = 0, best_area = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!title_is(kids[i], title) || !XGetWindowAttributes(dpy, kids[i], &a)) continue;
    unsigned area = (unsigned)a.width * (unsigned)a.height;
    if (area > best_area) {
      best_area = area;
      best = kids[i];
    }
  }
  if (kids) XFree(kids);
  return best;
}

static const char *window_state(Window w) {
  XWindowAttributes a;
  XSetErrorHandler(ignore_errors);
  if (!XGetWindowAttributes(dpy, w, &a)) return "gone";
  return a.map_state == IsViewable ? "viewable" : "unmapped";
}

/* Saves the window's pixels as PNG; answers the number of colours, or -1. */
long save_shot(Window w, const char *file) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) {
    fprintf(stderr, "xprobe: window not viewable\n");
    return -1;
  }
  XImage *img = XGetImage(dpy, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "xprobe: no image\n");
    return -1;
  }
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
  guchar *px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  GHashTable *colours = g_hash_table_new(g_direct_hash, g_direct_equal);
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      guchar r = (guchar)((p & img->red_mask) >> 16), g = (guchar)((p & img->green_mask) >> 8),
             b = (guchar)(p & img->blue_mask);
      guchar *d = px + y * stride + x * 3;
      d[0] = r;
      d[1] = g;
      d[2] = b;
      g_hash_table_add(colours, GUINT_TO_POINTER((guint)(p & 0xffffff) + 1));
    }
  XDestroyImage(img);
  GError *err = NULL;
  long n = g_hash_table_size(colours);
  g_hash_table_destroy(colours);
  int saved = gdk_pixbuf_save(pb, file, "png", &err, NULL);
  g_object_unref(pb);
  if (!saved) {
    fprintf(stderr, "xprobe: %s\n", err->message);
    return -1;
  }
  return n;
}

static int shot(Window w, const char *file) {
  long n = save_shot(w, file);
  if (n < 0) return 1;
  printf("%ld\n", n);
  return 0;
}

static void rgb_of(XImage *img, int x, int y, int rgb[3]) {
  unsigned long p = XGetPixel(img, x, y);
  rgb[0] = (int)((p & img->red_mask) >> 16);
  rgb[1] = (int)((p & img->green_mask) >> 8);
  rgb[2] = (int)(p & img->blue_mask);
}

/* A row counts as different when the three channels differ by more than this, summed: well above
 * anti-aliasing noise in a flat background, well below any highlight the page draws. */
enum { kBandThreshold = 16 };

static int bands(Window w, int x, int refx, int y0, int y1) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) {
    fprintf(stderr, "xprobe: window not viewable\n");
    return 1;
  }
  if (x < 0 || refx < 0 || x >= a.width || refx >= a.width || y0 < 0 || y1 >= a.height || y0 > y1) {
    fprintf(stderr, "xprobe: outside the window (%dx%d)\n", a.width, a.height);
    return 1;
  }
  XImage *img = XGetImage(dpy, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "xprobe: no image\n");
    return 1;
  }
  int start = -1;
  for (int y = y0; y <= y1 + 1; y++) {
    int differs = 0;
    if (y <= y1) {
      int c[3], r[3];
      rgb_of(img, x, y, c);
      rgb_of(img, refx, y, r);
      differs = abs(c[0] - r[0]) + abs(c[1] - r[1]) + abs(c[2] - r[2]) > kBandThreshold;
    }
    if (differs && start < 0) start = y;
    if (!differs && start >= 0) {
      int mid = (start + y - 1) / 2, c[3], r[3];
      rgb_of(img, x, mid, c);
      rgb_of(img, refx, mid, r);
      printf("%d %d %02x%02x%02x %02x%02x%02x\n", start, y - 1, c[0], c[1], c[2], r[0], r[1], r[2]);
      start = -1;
    }
  }
  XDestroyImage(img);
  return 0;
}

static int close_window(Window w) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  /* Waits until the server has taken the request: a flush alone, with the process ending at once,
   * can lose it on a loaded machine. */
  XSync(dpy, False);
  return 0;
}

/* ---- a drop of files: the source side of XDND, version 5 */

static Atom atom(const char *name) { return XInternAtom(dpy, name, False); }

static void dnd_message(Window target, Window source, const char *type, long l1, long l2, long l3, long l4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = atom(type);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)source;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &ev);
  XFlush(dpy);
}

/* Waits up to 10 s for the client message `type` to `source`, answering requests for the dragged
 * data meanwhile; returns its second value, or -1 on time-out. */
static long dnd_wait(Window source, const char *type, const char *uris) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    if (!XPending(dpy)) {
      g_usleep(10000);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == ClientMessage && ev.xclient.window == source && ev.xclient.message_type == atom(type))
      return ev.xclient.data.l[1];
    if (ev.type == SelectionRequest) {
      XSelectionRequestEvent *rq = &ev.xselectionrequest;
      XEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = rq->requestor;
      reply.xselection.selection = rq->selection;
      reply.xselection.target = rq->target;
      reply.xselection.time = rq->time;
      reply.xselection.property = None;
      if (rq->target == atom("text/uri-list")) {
        Atom property = rq->property != None ? rq->property : rq->target;
        XChangeProperty(dpy, rq->requestor, property, rq->target, 8, PropModeReplace, (const unsigned char *)uris,
                        (int)strlen(uris));
        reply.xselection.property = property;
      }
      XSendEvent(dpy, rq->requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    }
  }
  return -1;
}

static int drop(Window w, int x, int y, const char *uris) {
  int rx, ry;
  Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child)) return 1;
  Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, atom("XdndSelection"), source, CurrentTime);
  const long copy = (long)atom("XdndActionCopy");
  dnd_message(w, source, "XdndEnter", 5L << 24, (long)atom("text/uri-list"), 0, 0);
  dnd_message(w, source, "XdndPosition", 0, ((long)rx << 16) | ry, CurrentTime, copy);
  long status = dnd_wait(source, "XdndStatus", uris);
  if (status < 0 || !(status & 1)) {
    dnd_message(w, source, "XdndLeave", 0, 0, 0, 0);
    printf("refused\n");
    return 1;
  }
  dnd_message(w, source, "XdndDrop", 0, CurrentTime, 0, 0);
  long finished = dnd_wait(source, "XdndFinished", uris);
  printf("%s\n", finished > 0 && (finished & 1) ? "accepted" : "refused");
  return finished > 0 && (finished & 1) ? 0 : 1;
}

/* ---- the tray host */

static char *item_service;
static const char *watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void watcher_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                         const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0 && !item_service) {
    const gchar *s = NULL;
    g_variant_get(params, "(&s)", &s);
    item_service = g_strdup(s);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *watcher_prop(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                              const gchar *prop, GError **error, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(NULL, 0);
}

static int iterate_until(gint64 deadline, int (*done)(const char *), const char *arg) {
  while (g_get_monotonic_time() < deadline) {
    if (done(arg)) return 1;
    g_main_context_iteration(NULL, FALSE);
    g_usleep(20000);
  }
  return done(arg);
}
static int registered(const char *unused) {
  (void)unused;
  return item_service != NULL;
}
static int window_viewable(const char *title) {
  Window w = find_window(title);
  return w && strcmp(window_state(w), "viewable") == 0;
}

static GVariant *call(GDBusConnection *bus, const char *path, const char *iface, const char *method, GVariant *args,
                      const char *reply_type) {
  GError *err = NULL;
  GVariant *r = g_dbus_connection_call_sync(bus, item_service, path, iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : NULL, G_DBUS_CALL_FLAGS_NONE,
                                            5000, NULL, &err);
  if (!r) fprintf(stderr, "xprobe: %s: %s\n", method, err->message);
  return r;
}

static int tray(const char *title, int seconds) {
  GError *err = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &err);
  if (!bus) {
    fprintf(stderr, "xprobe: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(watcher_xml, NULL);
  static const GDBusInterfaceVTable vt = {watcher_call, watcher_prop, NULL, {0}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vt, NULL, NULL, NULL);
  GVariant *owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &err);
  if (!owned) {
    fprintf(stderr, "xprobe: %s\n", err->message);
    return 1;
  }
  printf("watcher ready\n");
  fflush(stdout);
  gint64 deadline = g_get_monotonic_time() + (gint64)seconds * G_USEC_PER_SEC;
  if (!iterate_until(deadline, registered, NULL)) {
    printf("no item registered\n");
    return 1;
  }
  printf("registered\n");

  /* The icon: the sizes of its pixmaps. */
  GVariant *pix = call(bus, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), "(v)");
  if (pix) {
    GVariant *v = NULL;
    g_variant_get(pix, "(v)", &v);
    GVariantIter it;
    gint32 w, h;
    GVariant *bytes;
    g_variant_iter_init(&it, v);
    printf("icon:");
    while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
      printf(" %dx%d/%zu", w, h, g_variant_get_size(bytes));
      g_variant_unref(bytes);
    }
    printf("\n");
    g_variant_unref(v);
    g_variant_unref(pix);
  }

  /* The menu: its labels in order, and the id of "Quit". */
  gint32 quit_id = -1;
  GVariant *layout = call(bus, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), "(u(ia{sv}av))");
  if (layout) {
    GVariant *root = g_variant_get_child_value(layout, 1);
    GVariant *children = g_variant_get_child_value(root, 2);
    printf("menu:");
    for (gsize i = 0; i < g_variant_n_children(children); i++) {
      GVariant *boxed = g_variant_get_child_value(children, i);
      GVariant *item = g_variant_get_variant(boxed);
      gint32 id;
      GVariant *props;
      g_variant_get(item, "(i@a{sv}@av)", &id, &props, NULL);
      const gchar *label = "";
      g_variant_lookup(props, "label", "&s", &label);
      printf(" [%s]", label);
      if (strcmp(label, "Quit") == 0) quit_id = id;
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    printf("\n");
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  fflush(stdout);

  /* A click on the icon brings the window forward. */
  GVariant *r =
      call(bus, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0), NULL);
  if (r) g_variant_unref(r);
  if (iterate_until(g_get_monotonic_time() + 10 * G_USEC_PER_SEC, window_viewable, title))
    printf("activate shows the window\n");
  else printf("activate left the window hidden\n");
  fflush(stdout);

  if (quit_id >= 0) {
    r = call(bus, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u), NULL);
    if (r) {
      printf("quit chosen\n");
      g_variant_unref(r);
    }
  }
  fflush(stdout);
  return 0;
}

static int size(Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return 1;
  printf("%d %d\n", a.width, a.height);
  return 0;
}

static int minsize(Window w) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, w, &hints, &supplied)) hints.flags = 0;
  if (hints.flags & PMinSize) printf("%d %d\n", hints.min_width, hints.min_height);
  else printf("0 0\n");
  return 0;
}

/* A real click through the XTest extension, as a user's mouse would give it. */
static int click(Window w, int x, int y) {
  int rx, ry;
  Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child)) return 1;
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XSync(dpy, False);
  g_usleep(50000);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XSync(dpy, False);
  g_usleep(50000);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  return 0;
}

// Turns the mouse wheel over (x, y) of `w`: `steps` notches down, or up when negative.
static int scroll(Window w, int x, int y, int steps) {
  int rx, ry;
  Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child)) return 1;
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XSync(dpy, False);
  const unsigned button = steps < 0 ? 4 : 5;
  for (int i = 0; i < abs(steps); i++) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
    g_usleep(30000);
  }
  return 0;
}

/* Keys pressed through the XTest extension, as a user's keyboard gives them, to the window with the
 * focus: the window is given it first (without a window manager nothing else does). */
void focus_window(Window w) {
  XSetErrorHandler(ignore_errors);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  g_usleep(50000);
}

int press_keysym(KeySym sym, const KeySym *mods, int nmods) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) {
    fprintf(stderr, "xprobe: no key for %s\n", XKeysymToString(sym));
    return 1;
  }
  for (int i = 0; i < nmods; i++) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, mods[i]), True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  for (int i = nmods - 1; i >= 0; i--) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, mods[i]), False, CurrentTime);
  XSync(dpy, False);
  g_usleep(80000);
  return 0;
}

static int key(Window w, const char *spec) {
  KeySym mods[4];
  int nmods = 0;
  char buf[128];
  snprintf(buf, sizeof buf, "%s", spec);
  char *name = buf, *plus;
  while ((plus = strchr(name, '+')) && nmods < 4) {
    *plus = '\0';
    if (strcmp(name, "ctrl") == 0) mods[nmods++] = XK_Control_L;
    else if (strcmp(name, "shift") == 0) mods[nmods++] = XK_Shift_L;
    else if (strcmp(name, "alt") == 0) mods[nmods++] = XK_Alt_L;
    else {
      fprintf(stderr, "xprobe: unknown modifier %s\n", name);
      return 1;
    }
    name = plus + 1;
  }
  KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) {
    fprintf(stderr, "xprobe: unknown key %s\n", name);
    return 1;
  }
  focus_window(w);
  return press_keysym(sym, mods, nmods);
}

static int type_text(Window w, const char *text) {
  focus_window(w);
  for (const char *c = text; *c; c++) {
    char one[2] = {*c, 0};
    KeySym sym = *c == ' ' ? XK_space : XStringToKeysym(one);
    if (sym == NoSymbol || press_keysym(sym, NULL, 0)) return 1;
  }
  return 0;
}

static int resize(Window w, int width, int height) {
  XResizeWindow(dpy, w, (unsigned)width, (unsigned)height);
  XSync(dpy, False);
  return 0;
}

static int diff(const char *a, const char *b, int x0, int y0, int x1, int y1) {
  GError *err = NULL;
  GdkPixbuf *pa = gdk_pixbuf_new_from_file(a, &err), *pb = pa ? gdk_pixbuf_new_from_file(b, &err) : NULL;
  if (!pa || !pb) {
    fprintf(stderr, "xprobe: %s\n", err->message);
    return 1;
  }
  int w = gdk_pixbuf_get_width(pa), h = gdk_pixbuf_get_height(pa);
  if (w != gdk_pixbuf_get_width(pb) || h != gdk_pixbuf_get_height(pb) || x0 < 0 || y0 < 0 || x1 >= w || y1 >= h) {
    fprintf(stderr, "xprobe: the shots differ in size or the box is outside them\n");
    return 1;
  }
  int sa = gdk_pixbuf_get_rowstride(pa), sb = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pa);
  const guchar *da = gdk_pixbuf_read_pixels(pa), *db = gdk_pixbuf_read_pixels(pb);
  long count = 0;
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      const guchar *p = da + y * sa + x * n, *q = db + y * sb + x * n;
      if (abs(p[0] - q[0]) + abs(p[1] - q[1]) + abs(p[2] - q[2]) > kBandThreshold) count++;
    }
  printf("%ld\n", count);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "tray") == 0) {
    if (!open_display()) return 2;
    return tray(argv[2], argc > 3 ? atoi(argv[3]) : 20);
  }
  if (argc == 3 && strcmp(argv[1], "a11y") == 0) return a11y(argv[2], NULL, NULL);
  if (argc == 5 && strcmp(argv[1], "a11y-press") == 0) return a11y(argv[2], argv[3], argv[4]);
  if ((argc == 5 || argc == 7) && strcmp(argv[1], "a11y-hear") == 0)
    return a11y_hear(argv[2], atoi(argv[3]), argv[4], argc == 7 ? argv[5] : NULL, argc == 7 ? argv[6] : NULL);
  if (argc == 6 && strcmp(argv[1], "a11y-named") == 0) return a11y_named(argv[2], atoi(argv[3]), argv[4], argv[5]);
  if (argc == 6 && strcmp(argv[1], "a11y-busy") == 0) return a11y_busy(argv[2], atoi(argv[3]), argv[4], argv[5]);
  if (argc >= 7 && strcmp(argv[1], "a11y-tips") == 0) {
    if (!open_display()) return 2;
    return a11y_tips(argv[2], (Window)strtoul(argv[3], NULL, 0), argv[4], argv[5], atoi(argv[6]));
  }
  if (argc >= 8 && strcmp(argv[1], "diff") == 0)
    return diff(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
  if (argc < 3 || !open_display()) {
    fprintf(stderr,
            "usage: xprobe find TITLE | state WID | shot WID FILE | close WID | bands WID X REFX Y0 Y1 |"
            " size WID | click WID X Y | key WID KEYS | type WID TEXT | resize WID W H |"
            " diff A B X0 Y0 X1 Y1 | scroll WID X Y STEPS | drop WID X Y URILIST | tray TITLE [SECONDS] |"
            " a11y APP | a11y-press APP ROLE NAME | a11y-hear APP SECONDS TEXT [ROLE NAME] |"
            " a11y-named APP SECONDS ROLE NAME | a11y-busy APP SECONDS ROLE NAME | a11y-tips APP WID PATTERN "
            "SHOTS MOST\n"
            "WID \"root\" is the whole screen (pop-up windows included)\n");
    return 2;
  }
  if (strcmp(argv[1], "find") == 0) {
    Window w = find_window(argv[2]);
    if (!w) return 1;
    printf("0x%lx\n", (unsigned long)w);
    return 0;
  }
  Window w = strcmp(argv[2], "root") == 0 ? DefaultRootWindow(dpy) : (Window)strtoul(argv[2], NULL, 0);
  if (strcmp(argv[1], "state") == 0) {
    printf("%s\n", window_state(w));
    return 0;
  }
  if (strcmp(argv[1], "shot") == 0 && argc > 3) return shot(w, argv[3]);
  if (strcmp(argv[1], "close") == 0) return close_window(w);
  if (strcmp(argv[1], "size") == 0) return size(w);
  if (strcmp(argv[1], "minsize") == 0) return minsize(w);
  if (strcmp(argv[1], "click") == 0 && argc > 4) return click(w, atoi(argv[3]), atoi(argv[4]));
  if (strcmp(argv[1], "key") == 0 && argc > 3) return key(w, argv[3]);
  if (strcmp(argv[1], "type") == 0 && argc > 3) return type_text(w, argv[3]);
  if (strcmp(argv[1], "resize") == 0 && argc > 4) return resize(w, atoi(argv[3]), atoi(argv[4]));
  if (strcmp(argv[1], "scroll") == 0 && argc > 5) return scroll(w, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (strcmp(argv[1], "drop") == 0 && argc > 5) return drop(w, atoi(argv[3]), atoi(argv[4]), argv[5]);
  if (strcmp(argv[1], "bands") == 0 && argc > 6)
    return bands(w, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
  fprintf(stderr, "xprobe: unknown command %s\n", argv[1]);
  return 2;
}
