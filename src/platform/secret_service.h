#pragma once
// The credential store on the system's Secret Service (libsecret); see secret_service.cpp.
#include <chrono>
#include <memory>

#include "lib/credential_store.h"

namespace kw {

// How long a Secret Service store waits.
struct SecretServiceOptions {
  // For an answer from the service. Past it the service counts as unreachable.
  std::chrono::milliseconds answer_timeout{10000};
  // For the user's answer to a prompt the service shows (unlocking the keyring, or choosing the
  // password of a new one). Past it the prompt is withdrawn and the keyring counts as unreachable.
  std::chrono::milliseconds prompt_limit{std::chrono::minutes(5)};
  // After the service could not be reached (or stayed locked), a read that must not wait
  // (CredentialStore::get_now) answers at once, and the service is tried again, in the background,
  // only once this long has passed; twice as long after each further failure, up to `retry_limit`.
  std::chrono::milliseconds retry_after{std::chrono::seconds(5)};
  std::chrono::milliseconds retry_limit{std::chrono::minutes(1)};
};

// A Secret Service store. Its errors for a keyring that stays locked (a dismissed prompt) or a
// prompt left unanswered are of the "Couldn't access platform secure storage" kind. Made on the
// thread that set GLib's D-Bus up (platform/session_bus.h), before any other thread uses GLib: the
// types its worker thread uses are made there.
std::unique_ptr<CredentialStore> make_secret_service_store(SecretServiceOptions options = {});

}  // namespace kw
