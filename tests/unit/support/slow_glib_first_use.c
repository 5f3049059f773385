// Preloaded (LD_PRELOAD) into the built program by the start-up tests: GLib's first making of a
// D-Bus connection's type takes a fifth of a second on whichever thread makes it, and the keyring's
// first opening of its service begins a tenth of a second late. A start then meets, every time, the
// moment a loaded machine gives it now and then: one thread making the bus's types while another
// makes the keyring's, which use them. Nothing else is changed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <libsecret/secret.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void g_type_add_interface_static(GType instance_type, GType interface_type, const GInterfaceInfo* info) {
  static void (*real)(GType, GType, const GInterfaceInfo*);
  if (!real) real = (void (*)(GType, GType, const GInterfaceInfo*))dlsym(RTLD_NEXT, "g_type_add_interface_static");
  const char* name = g_type_name(instance_type);
  if (name && strcmp(name, "GDBusConnection") == 0) pause_ms(200);
  real(instance_type, interface_type, info);
}

void secret_service_open(GType service_gtype, const gchar* service_bus_name, SecretServiceFlags flags,
                         GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  static void (*real)(GType, const gchar*, SecretServiceFlags, GCancellable*, GAsyncReadyCallback, gpointer);
  static int opened;
  if (!real)
    real = (void (*)(GType, const gchar*, SecretServiceFlags, GCancellable*, GAsyncReadyCallback, gpointer))dlsym(
        RTLD_NEXT, "secret_service_open");
  if (!__atomic_exchange_n(&opened, 1, __ATOMIC_SEQ_CST)) pause_ms(100);
  real(service_gtype, service_bus_name, flags, cancellable, callback, user_data);
}
