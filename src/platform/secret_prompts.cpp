// The watched Secret Service object: see secret_prompts.h.
#include "platform/secret_prompts.h"

#include <memory>

namespace kw::secret_detail {

namespace {

// ---- the service object: libsecret's, with its prompt hook reporting to the store

struct WatchedService {
  SecretService parent;
};
struct WatchedServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(WatchedService, watched_service, SECRET_TYPE_SERVICE)

// The source tag of the answer to a prompt that was held back.
const char kHeldTag = 0;

// One prompt on the screen, as the store sees it.
struct PromptState {
  PromptWatch* watch;
  bool gone = false;
  // The prompt is off the screen: from here on the operation is the service's again.
  void off_screen() {
    if (gone || !watch) return;
    gone = true;
    watch->prompt_gone();
  }
};

// libsecret's wait for the prompt, wrapped.
struct PromptCall {
  GAsyncReadyCallback callback;
  gpointer user_data;
  std::shared_ptr<PromptState> state;
};

// Our own ear for the prompt's answer, Completed(dismissed, result): for whether the user said no,
// and since libsecret's own ending of a dismissed prompt is not to be relied on to come. libsecret
// may hear the answer first; the store's finish waits for this (see SecretServiceStore::finish).
struct PromptListen {
  std::shared_ptr<PromptState> state;
  GDBusConnection* bus;
  guint subscription = 0;
};

void on_prompt_completed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                         gpointer data) {
  auto* listen = static_cast<PromptListen*>(data);
  gboolean dismissed = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get(parameters, "(bv)", &dismissed, nullptr);
  if (dismissed && listen->state->watch) listen->state->watch->prompt_dismissed();
  listen->state->off_screen();
  g_dbus_connection_signal_unsubscribe(listen->bus, listen->subscription);  // frees `listen`
}

void prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptCall> call(static_cast<PromptCall*>(data));
  call->state->off_screen();
  call->callback(source, result, call->user_data);
}

void watched_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                          GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto state = std::make_shared<PromptState>();
  state->watch = static_cast<PromptWatch*>(g_object_get_data(G_OBJECT(self), kWatchKey));
  if (state->watch && state->watch->prompts_held()) {
    // Nothing is shown: the answer is the one the user gave last time.
    state->watch->prompt_refused();
    GTask* task = g_task_new(self, cancellable, callback, user_data);
    g_task_set_source_tag(task, const_cast<char*>(&kHeldTag));
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring's prompt was dismissed");
    g_object_unref(task);
    return;
  }
  if (state->watch) state->watch->prompt_shown();
  GDBusProxy* proxy = G_DBUS_PROXY(prompt);
  auto* listen = new PromptListen{state, g_dbus_proxy_get_connection(proxy)};
  // Only the service's own signal: another program's Secret Service may use the same object path.
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  listen->subscription = g_dbus_connection_signal_subscribe(
      listen->bus, owner ? owner : g_dbus_proxy_get_name(proxy), "org.freedesktop.Secret.Prompt", "Completed",
      g_dbus_proxy_get_object_path(proxy), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, listen,
      [](gpointer d) { delete static_cast<PromptListen*>(d); });
  g_free(owner);
  SECRET_SERVICE_CLASS(watched_service_parent_class)
      ->prompt_async(self, prompt, return_type, cancellable, prompt_done, new PromptCall{callback, user_data, state});
}

GVariant* watched_prompt_finish(SecretService* self, GAsyncResult* result, GError** error) {
  if (g_task_is_valid(result, self) && g_task_get_source_tag(G_TASK(result)) == &kHeldTag)
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
  return SECRET_SERVICE_CLASS(watched_service_parent_class)->prompt_finish(self, result, error);
}

void watched_service_init(WatchedService*) {}
void watched_service_class_init(WatchedServiceClass* klass) {
  SECRET_SERVICE_CLASS(klass)->prompt_async = watched_prompt_async;
  SECRET_SERVICE_CLASS(klass)->prompt_finish = watched_prompt_finish;
}

}  // namespace

GType watched_service_type() { return watched_service_get_type(); }

bool has_no_default_keyring(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  const bool none = error == nullptr && keyring == nullptr;
  if (keyring) g_object_unref(keyring);
  if (error) g_error_free(error);
  return none;
}

}  // namespace kw::secret_detail
