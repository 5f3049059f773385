/* The accessibility bus, as a screen reader meets the application (see xprobe.c for the commands). */
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>

#include "xprobe.h"

/* The accessibility bus, as a screen reader walks it. The walk stops at kA11yMost objects and
 * kA11yDeepest levels: a page's tree is a few hundred objects, and each one is a round trip. */
enum { kA11yMost = 4000, kA11yDeepest = 60 };

static AtspiAccessible *a11y_app(const char *name) {
  AtspiAccessible *desktop = atspi_get_desktop(0);
  gint n = atspi_accessible_get_child_count(desktop, NULL);
  AtspiAccessible *found = NULL;
  for (gint i = 0; i < n && !found; i++) {
    AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, NULL);
    if (!app) continue;
    gchar *app_name = atspi_accessible_get_name(app, NULL);
    if (app_name && strcmp(app_name, name) == 0) found = app;
    else {
      fprintf(stderr, "xprobe: on the bus: %s\n", app_name ? app_name : "(no name)");
      g_object_unref(app);
    }
    g_free(app_name);
  }
  g_object_unref(desktop);
  return found;
}

/* Calls `visit` on each object under `node` (itself first) until it answers nonzero; `seen` counts
 * the objects visited. */
static int a11y_walk(AtspiAccessible *node, int depth, int *seen, int (*visit)(AtspiAccessible *, int, void *),
                     void *data) {
  if (++*seen > kA11yMost || depth > kA11yDeepest) return 0;
  if (visit(node, depth, data)) return 1;
  gint n = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < n; i++) {
    AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (!child) continue;
    int stop = a11y_walk(child, depth + 1, seen, visit, data);
    g_object_unref(child);
    if (stop) return 1;
  }
  return 0;
}

/* Prints "role: name", and " (collapsed)" or " (expanded)" for what opens and closes (a menu button),
 * " (selected)" for the tab of the view shown. */
static int a11y_print(AtspiAccessible *node, int depth, void *data) {
  (void)data;
  gchar *role = atspi_accessible_get_role_name(node, NULL);
  gchar *name = atspi_accessible_get_name(node, NULL);
  AtspiStateSet *states = atspi_accessible_get_state_set(node);
  const char *opens = "";
  if (states && atspi_state_set_contains(states, ATSPI_STATE_EXPANDED)) opens = " (expanded)";
  else if (states && atspi_state_set_contains(states, ATSPI_STATE_EXPANDABLE)) opens = " (collapsed)";
  else if (states && atspi_accessible_get_role(node, NULL) == ATSPI_ROLE_PAGE_TAB &&
           atspi_state_set_contains(states, ATSPI_STATE_SELECTED))
    opens = " (selected)";
  printf("%*s%s: %s%s\n", depth * 2, "", role ? role : "?", name ? name : "", opens);
  if (states) g_object_unref(states);
  g_free(role);
  g_free(name);
  return 0;
}

struct a11y_target {
  const char *role, *name;
  int done;
};

static int a11y_press_one(AtspiAccessible *node, int depth, void *data) {
  (void)depth;
  struct a11y_target *t = data;
  gchar *role = atspi_accessible_get_role_name(node, NULL);
  gchar *name = atspi_accessible_get_name(node, NULL);
  int match = role && name && strcmp(role, t->role) == 0 && strcmp(name, t->name) == 0;
  g_free(role);
  g_free(name);
  if (!match) return 0;
  AtspiAction *action = atspi_accessible_get_action_iface(node);
  if (action) {
    t->done = atspi_action_get_n_actions(action, NULL) > 0 && atspi_action_do_action(action, 0, NULL);
    g_object_unref(action);
  }
  return 1;
}

int a11y(const char *app_name, const char *role, const char *name) {
  if (atspi_init() < 0) {
    fprintf(stderr, "xprobe: no accessibility bus\n");
    return 2;
  }
  AtspiAccessible *app = a11y_app(app_name);
  if (!app) return 1;
  int seen = 0;
  if (!role) {
    a11y_walk(app, 0, &seen, a11y_print, NULL);
    g_object_unref(app);
    return 0;
  }
  struct a11y_target t = {role, name, 0};
  a11y_walk(app, 0, &seen, a11y_press_one, &t);
  g_object_unref(app);
  return t.done ? 0 : 1;
}

/* What a screen reader hears of a page: the events it speaks are a block added to a live region
 * ("children-changed:add" from an object in one: WebKitGTK gives each object inside a live region
 * its "container-live" attribute), text inserted into one, and an announcement. */
struct a11y_hearing {
  const char *text;
  int heard;
};

/* The live region `node` is in ("polite", "assertive"), or NULL; `atomic` tells whether the region
 * is read whole when a part of it changes. */
static gchar *a11y_live_of(AtspiAccessible *node, int *atomic) {
  GHashTable *attrs = atspi_accessible_get_attributes(node, NULL);
  if (!attrs) return NULL;
  const char *live = g_hash_table_lookup(attrs, "container-live");
  const char *whole = g_hash_table_lookup(attrs, "container-atomic");
  *atomic = whole && strcmp(whole, "true") == 0;
  gchar *found = live && strcmp(live, "off") != 0 ? g_strdup(live) : NULL;
  g_hash_table_unref(attrs);
  return found;
}

static gchar *a11y_text_of(AtspiAccessible *node) {
  AtspiText *text = atspi_accessible_get_text_iface(node);
  gchar *said = NULL;
  if (text) {
    said = atspi_text_get_text(text, 0, -1, NULL);
    g_object_unref(text);
  }
  if (!said || !*said) {
    g_free(said);
    said = atspi_accessible_get_name(node, NULL);
  }
  return said;
}

static void a11y_heard(AtspiEvent *event, void *data) {
  struct a11y_hearing *h = data;
  int atomic = 0;
  gchar *live = event->source ? a11y_live_of(event->source, &atomic) : NULL;
  gchar *said = NULL;
  int announcement = g_str_has_prefix(event->type, "object:announcement");
  // What a screen reader reads: an atomic region whole, else what was added.
  if (live && atomic) said = a11y_text_of(event->source);
  else if (G_VALUE_HOLDS_STRING(&event->any_data)) said = g_value_dup_string(&event->any_data);
  else if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE) && g_value_get_object(&event->any_data))
    said = a11y_text_of(g_value_get_object(&event->any_data));
  if ((live || announcement) && said && *said) {
    printf("%s [%s]: %s\n", event->type, live ? live : "announcement", said);
    fflush(stdout);
    if (strstr(said, h->text)) {
      h->heard = 1;
      atspi_event_quit();
    }
  }
  g_free(said);
  g_free(live);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

static gboolean a11y_give_up(gpointer data) {
  (void)data;
  atspi_event_quit();
  return G_SOURCE_REMOVE;
}

static int a11y_count(AtspiAccessible *node, int depth, void *data) {
  (void)node, (void)depth, (void)data;
  return 0;
}

int a11y_hear(const char *app_name, int seconds, const char *text, const char *role, const char *name) {
  if (atspi_init() < 0) {
    fprintf(stderr, "xprobe: no accessibility bus\n");
    return 2;
  }
  struct a11y_hearing h = {text, 0};
  AtspiEventListener *listener = atspi_event_listener_new(a11y_heard, &h, NULL);
  const char *kinds[] = {"object:children-changed:add", "object:text-changed:insert", "object:announcement"};
  for (size_t i = 0; i < G_N_ELEMENTS(kinds); i++) atspi_event_listener_register(listener, kinds[i], NULL);
  AtspiAccessible *app = a11y_app(app_name);
  if (!app) return 1;
  int seen = 0;
  a11y_walk(app, 0, &seen, a11y_count, NULL);
  printf("listening\n");
  fflush(stdout);
  if (role) {
    struct a11y_target t = {role, name, 0};
    seen = 0;
    a11y_walk(app, 0, &seen, a11y_press_one, &t);
    if (!t.done) {
      fprintf(stderr, "xprobe: no %s \"%s\" to press\n", role, name);
      g_object_unref(app);
      return 1;
    }
  }
  g_object_unref(app);
  g_timeout_add_seconds(seconds, a11y_give_up, NULL);
  atspi_event_main();
  if (!h.heard) printf("nothing said \"%s\" within %d s\n", text, seconds);
  return h.heard ? 0 : 1;
}

/* What tells a screen reader a control's name: an object added with it (the control drawn anew), a
 * change of an object's name, or the focus coming to an object that has it. A screen reader keeps
 * the names it was told: a label changed in place with no such event is never heard. */
struct a11y_naming {
  const char *role;
  GRegex *name;
  int told;
};

static int a11y_is(AtspiAccessible *node, const struct a11y_naming *n, gchar **said) {
  gchar *role = atspi_accessible_get_role_name(node, NULL);
  gchar *name = atspi_accessible_get_name(node, NULL);
  int match = role && name && strcmp(role, n->role) == 0 && g_regex_match(n->name, name, 0, NULL);
  *said = g_strdup_printf("%s: %s", role ? role : "?", name ? name : "");
  g_free(role);
  g_free(name);
  return match;
}

static void a11y_named_event(AtspiEvent *event, void *data) {
  struct a11y_naming *n = data;
  AtspiAccessible *told = NULL;
  if (g_str_has_prefix(event->type, "object:children-changed:add")) {
    if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) told = g_value_get_object(&event->any_data);
  } else if (g_str_has_prefix(event->type, "object:state-changed:focused")) {
    if (event->detail1) told = event->source;
  } else told = event->source;
  gchar *said = NULL;
  if (told && a11y_is(told, n, &said)) {
    printf("%s: %s\n", event->type, said);
    fflush(stdout);
    n->told = 1;
    atspi_event_quit();
  }
  g_free(said);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

/* Listens until an event tells the bus of an object of ROLE whose name matches the regex NAME; prints
 * "listening" once it does (after a walk of APP's tree, which has the page tell the bus of its
 * objects), then the event. Exit 0 once one does within SECONDS, 1 if none does. */
int a11y_named(const char *app_name, int seconds, const char *role, const char *name) {
  if (atspi_init() < 0) {
    fprintf(stderr, "xprobe: no accessibility bus\n");
    return 2;
  }
  struct a11y_naming n = {role, g_regex_new(name, 0, 0, NULL), 0};
  if (!n.name) return 2;
  AtspiEventListener *listener = atspi_event_listener_new(a11y_named_event, &n, NULL);
  const char *kinds[] = {"object:children-changed:add", "object:property-change:accessible-name",
                         "object:state-changed:focused"};
  for (size_t i = 0; i < G_N_ELEMENTS(kinds); i++) atspi_event_listener_register(listener, kinds[i], NULL);
  AtspiAccessible *app = a11y_app(app_name);
  if (!app) return 1;
  int seen = 0;
  a11y_walk(app, 0, &seen, a11y_count, NULL);
  g_object_unref(app);
  printf("listening\n");
  fflush(stdout);
  g_timeout_add_seconds(seconds, a11y_give_up, NULL);
  atspi_event_main();
  if (!n.told) printf("nothing told of a %s named /%s/ within %d s\n", role, name, seconds);
  g_regex_unref(n.name);
  return n.told ? 0 : 1;
}

/* A control heard busy: the state-changed:busy events of objects of ROLE whose name matches NAME
 * (the name the object has when the event comes: a busy label such as "Working..." too). A label
 * changed in place raises nothing; the busy state is what a screen reader hears of work under way. */
struct a11y_busy_hearing {
  struct a11y_naming control;
  int on, off;
};

static void a11y_busy_event(AtspiEvent *event, void *data) {
  struct a11y_busy_hearing *b = data;
  gchar *said = NULL;
  if (event->source && a11y_is(event->source, &b->control, &said)) {
    printf("%s %d: %s\n", event->type, event->detail1, said);
    fflush(stdout);
    if (event->detail1) b->on++;
    else if (b->on) {
      b->off++;
      atspi_event_quit();
    }
  }
  g_free(said);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

/* Listens until an object of ROLE whose name matches the regex NAME is heard busy and then no longer
 * busy; prints "listening" once it listens, then each such event. Exit 0 when it was heard busy
 * exactly once within SECONDS, 1 otherwise. */
int a11y_busy(const char *app_name, int seconds, const char *role, const char *name) {
  if (atspi_init() < 0) {
    fprintf(stderr, "xprobe: no accessibility bus\n");
    return 2;
  }
  struct a11y_busy_hearing b = {{role, g_regex_new(name, 0, 0, NULL), 0}, 0, 0};
  if (!b.control.name) return 2;
  AtspiEventListener *listener = atspi_event_listener_new(a11y_busy_event, &b, NULL);
  atspi_event_listener_register(listener, "object:state-changed:busy", NULL);
  AtspiAccessible *app = a11y_app(app_name);
  if (!app) return 1;
  int seen = 0;
  a11y_walk(app, 0, &seen, a11y_count, NULL);
  g_object_unref(app);
  printf("listening\n");
  fflush(stdout);
  g_timeout_add_seconds(seconds, a11y_give_up, NULL);
  atspi_event_main();
  if (b.on != 1) printf("a %s named /%s/ was heard busy %d times within %d s\n", role, name, b.on, seconds);
  g_regex_unref(b.control.name);
  return b.on == 1 ? 0 : 1;
}

/* The info tips of the page as a keyboard user meets them: APP's push buttons whose name matches
 * PATTERN are collected (once the view has drawn them: two looks a moment apart find the same
 * number), then Tab is pressed in window `w` (at most `most` times), each press waiting for the focus
 * to move; each time one of them has the focus, its tip (the "tool tip" object beside it) is read
 * and checked against the window's bounds, and the window is saved as SHOTS-N.png (N from 1). One
 * line per tip; exit 1 when a tip leaves the window, a focused button shows no tip, or a button was
 * never reached. */
struct a11y_tips {
  GRegex *name;
  GPtrArray *buttons;
};

/* Set when the focus came to an object since it was last cleared. */
static int a11y_focus_moved;

static void a11y_focus_event(AtspiEvent *event, void *data) {
  (void)data;
  if (event->detail1) a11y_focus_moved = 1;
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

/* Dispatches the bus's events until the focus has moved, `seconds` at most. */
static void a11y_wait_for_focus(int seconds) {
  gint64 until = g_get_monotonic_time() + (gint64)seconds * G_USEC_PER_SEC;
  while (!a11y_focus_moved && g_get_monotonic_time() < until)
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(10000);
}

static int a11y_collect(AtspiAccessible *node, int depth, void *data) {
  (void)depth;
  struct a11y_tips *t = data;
  gchar *role = atspi_accessible_get_role_name(node, NULL);
  gchar *name = atspi_accessible_get_name(node, NULL);
  if (role && name && strcmp(role, "push button") == 0 && g_regex_match(t->name, name, 0, NULL))
    g_ptr_array_add(t->buttons, g_object_ref(node));
  g_free(role);
  g_free(name);
  return 0;
}

static int a11y_is_tooltip(AtspiAccessible *node, int depth, void *data) {
  (void)depth;
  if (atspi_accessible_get_role(node, NULL) != ATSPI_ROLE_TOOL_TIP) return 0;
  *(AtspiAccessible **)data = g_object_ref(node);
  return 1;
}

static int a11y_focused(AtspiAccessible *node) {
  AtspiStateSet *states = atspi_accessible_get_state_set(node);
  int focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states) g_object_unref(states);
  return focused;
}

/* The tip shown beside `button`: searched under its parent, then under the parent's parent. */
static AtspiAccessible *a11y_tip_of(AtspiAccessible *button) {
  AtspiAccessible *found = NULL, *parent = atspi_accessible_get_parent(button, NULL);
  for (int level = 0; parent && level < 2 && !found; level++) {
    int seen = 0;
    a11y_walk(parent, 0, &seen, a11y_is_tooltip, &found);
    AtspiAccessible *up = found ? NULL : atspi_accessible_get_parent(parent, NULL);
    g_object_unref(parent);
    parent = up;
  }
  if (parent) g_object_unref(parent);
  return found;
}

int a11y_tips(const char *app_name, Window w, const char *pattern, const char *shots, int most) {
  if (atspi_init() < 0) {
    fprintf(stderr, "xprobe: no accessibility bus\n");
    return 2;
  }
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy, w, &wa)) return 1;
  AtspiAccessible *app = a11y_app(app_name);
  if (!app) return 1;
  struct a11y_tips t = {g_regex_new(pattern, 0, 0, NULL), NULL};
  if (!t.name) return 2;
  /* The view may still be drawing its cards: collected again until two looks agree (30 s at most). */
  guint before = G_MAXUINT;
  for (int look = 0; look < 100; look++) {
    if (t.buttons) g_ptr_array_free(t.buttons, TRUE);
    t.buttons = g_ptr_array_new_with_free_func(g_object_unref);
    int seen = 0;
    a11y_walk(app, 0, &seen, a11y_collect, &t);
    if (t.buttons->len > 0 && t.buttons->len == before) break;
    before = t.buttons->len;
    g_usleep(300000);
  }
  g_object_unref(app);
  AtspiEventListener *focus = atspi_event_listener_new(a11y_focus_event, NULL, NULL);
  atspi_event_listener_register(focus, "object:state-changed:focused", NULL);
  guint total = t.buttons->len;
  char *met = g_malloc0(total + 1);
  int bad = 0, shown = 0, past = 0;
  for (int press = 0; press < most && shown < (int)total; press++) {
    focus_window(w);
    /* Each Tab is looked at once the focus has left the control before: on a busy machine the page
     * takes its time, and a look too soon would miss a tip and the next Tab pass it by. */
    while (g_main_context_iteration(NULL, FALSE)) {
    }
    a11y_focus_moved = 0;
    press_keysym(XK_Tab, NULL, 0);
    a11y_wait_for_focus(10);
    for (guint i = 0; i < total; i++) {
      AtspiAccessible *button = g_ptr_array_index(t.buttons, i);
      if (met[i] || !a11y_focused(button)) continue;
      met[i] = 1;
      shown++;
      gchar *name = atspi_accessible_get_name(button, NULL);
      AtspiAccessible *tip = NULL;
      for (int tries = 0; tries < 100 && !(tip = a11y_tip_of(button)); tries++) g_usleep(100000);
      if (!tip) {
        printf("tip %d (%s): no tip shown\n", shown, name);
        bad = 1;
      } else {
        AtspiComponent *c = atspi_accessible_get_component_iface(tip);
        AtspiRect *r = c ? atspi_component_get_extents(c, ATSPI_COORD_TYPE_WINDOW, NULL) : NULL;
        if (!r) {
          printf("tip %d (%s): no extents\n", shown, name);
          bad = 1;
        } else {
          int over = r->x + r->width - wa.width, under = r->y + r->height - wa.height;
          int outside = r->x < 0 || r->y < 0 || over > 0 || under > 0;
          printf("tip %d (%s): x %d..%d, y %d..%d in %dx%d: %s", shown, name, r->x, r->x + r->width, r->y,
                 r->y + r->height, wa.width, wa.height, outside ? "outside" : "inside");
          if (over > 0) printf(", %d px past the right edge", over);
          if (under > 0) printf(", %d px below the bottom", under);
          printf("\n");
          past += outside;
          g_free(r);
        }
        if (c) g_object_unref(c);
        g_object_unref(tip);
      }
      g_free(name);
      if (shots) {
        char file[512];
        snprintf(file, sizeof file, "%s-%d.png", shots, shown);
        save_shot(w, file);
      }
    }
  }
  printf("%d of %u tips reached, %d outside the window\n", shown, total, past);
  atspi_event_listener_deregister(focus, "object:state-changed:focused", NULL);
  g_object_unref(focus);
  g_free(met);
  g_ptr_array_free(t.buttons, TRUE);
  g_regex_unref(t.name);
  return bad || past || shown < (int)total || total == 0;
}
