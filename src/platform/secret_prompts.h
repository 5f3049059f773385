#pragma once
// The Secret Service object the credential store talks through (platform/secret_service.cpp):
// libsecret's own, with its prompt hook reporting every prompt to the store that made it.
//
// libsecret calls the hook for every prompt it performs (unlocking a keyring, or making a new one).
// The store hears of each one just before it is put on the screen, and again once it is gone;
// whether the user dismissed it is heard from the prompt's own Completed signal, since libsecret's
// ending of a dismissed prompt is not to be relied on to come. While the store holds prompts back
// (the user dismissed one earlier), nothing is shown: the operation that asked fails at once with
// "the keyring's prompt was dismissed".
//
// Internal to the platform layer; no GLib type here is used before the program set D-Bus up
// (platform/session_bus.h).
#include <libsecret/secret.h>

namespace kw::secret_detail {

// What the store learns of the prompts the service shows; the service object reports to it.
class PromptWatch {
 public:
  virtual ~PromptWatch() = default;
  virtual void prompt_shown() = 0;
  virtual void prompt_gone() = 0;
  virtual void prompt_dismissed() = 0;
  // Whether prompts are held back (the user dismissed one earlier).
  virtual bool prompts_held() = 0;
  // A prompt was held back: the operation that asked for it fails as dismissed.
  virtual void prompt_refused() = 0;
};

// Where a service object keeps its PromptWatch (g_object_set_data; none: prompts go unwatched).
inline constexpr const char* kWatchKey = "kettleway-prompt-watch";

// The type of the watched service object, for secret_service_open.
GType watched_service_type();

// Whether the service has no default keyring (asked synchronously, on the store's worker thread).
bool has_no_default_keyring(SecretService* service);

}  // namespace kw::secret_detail
