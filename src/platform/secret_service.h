#pragma once
// The credential store on the system's Secret Service (libsecret); see secret_service.cpp.
#include <chrono>
#include <memory>

#include "lib/credential_store.h"

namespace kw {

// A Secret Service store; each operation gives up after `timeout`.
std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout);
// The time-out of the program's own Secret Service store.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{10000};

}  // namespace kw
