/* What the window probe's two files share: the X helpers that the accessibility commands use, and
 * those commands (xprobe_a11y.c), each answering the probe's exit code. */
#ifndef XPROBE_H
#define XPROBE_H

#include <X11/Xlib.h>
#include <X11/keysym.h>

/* The display the probe opened. */
extern Display *dpy;

long save_shot(Window w, const char *file);
void focus_window(Window w);
int press_keysym(KeySym sym, const KeySym *mods, int nmods);

int a11y(const char *app_name, const char *role, const char *name);
int a11y_hear(const char *app_name, int seconds, const char *text, const char *role, const char *name);
int a11y_named(const char *app_name, int seconds, const char *role, const char *name);
int a11y_busy(const char *app_name, int seconds, const char *role, const char *name);
int a11y_tips(const char *app_name, Window w, const char *pattern, const char *shots, int most);

#endif
