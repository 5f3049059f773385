#pragma once
// Where secrets are kept out of the JSON files: one entry per account under the service
// "kettleway". The program's store is the system's Secret Service (platform/secret_service.h),
// handed to the App by whoever composes it; without one an App keeps its secrets in memory.
//
// Errors come back as the store's own text:
//   "Couldn't access platform secure storage: {}"  no Secret Service answered (also after the time-out)
//   "Platform secure storage failure: {}"          the service refused or failed the operation
//   "Data is not UTF-8 encoded"                    a stored secret that is not UTF-8
//   "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"
// A missing entry is not an error: a getter answers none and a removal succeeds. But `get` answers
// none only where the store could hold the entry: where it could not take one now (a keyring that
// is locked, or none at all), it answers the error a write would meet.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

using SecretResult = Result<std::optional<std::string>>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual SecretResult get(std::string_view account) = 0;
  // The entry's secret, or none where there is no entry, whatever the store's state: for a caller
  // to whom only the entry matters (one that writes a secret of its own when there is none, and
  // hears from the write why it could not). Stores that can always hold an entry answer as `get`.
  virtual SecretResult find(std::string_view account) { return get(account); }
  // `get` or `find` (as `find_entry` says), answered to `done` instead of a waiting caller: for a
  // caller that must hold no thread while the store waits (the page's commands, a server's start).
  // `done` is called once, on any thread: the store's own, or the caller's before this returns.
  // Stores that never wait answer at once.
  virtual void read_async(std::string_view account, bool find_entry, std::function<void(SecretResult)> done) {
    done(find_entry ? find(account) : get(account));
  }
  // Creates the entry or replaces its secret. The secret is stored exactly as given.
  virtual Status set(std::string_view account, std::string_view secret) = 0;
  // Deletes the entry; a missing entry is success.
  virtual Status remove(std::string_view account) = 0;

  // A store that asks the user first (a keyring to unlock, or a new one to choose a password for)
  // tells `listener` of its prompts: true just before one is shown, false once it is gone. Called on
  // the store's own thread. Stores that never ask ignore it.
  virtual void watch_prompts(std::function<void(bool shown)> listener) {}
  // Once the user dismissed a prompt, the store asks no more: an operation that would ask fails at
  // once as the dismissal did, until this is called. Stores that never ask ignore it.
  virtual void ask_again() {}

  // A read for a caller that must not wait on the user or on a service that is away (a script's
  // request to the local API). `not_now`: the store could not be read now, for a reason that
  // passes (a locked keyring, a prompt waiting for the user, a service that does not answer), and
  // `result` holds words that say so and what to do. While a prompt of the store is on the screen,
  // and for a while after the service could not be reached (a back-off that grows with each
  // failure; the service is then tried again in the background, never by a waiting caller), it
  // answers at once without asking the service. It never asks the user anything: where the store
  // would first have to be unlocked (a prompt), it answers at once that it is locked. A missing
  // entry is none, as `find` answers. Stores that never wait answer as `find` does.
  struct ReadNow {
    SecretResult result;
    bool not_now = false;
  };
  virtual ReadNow get_now(std::string_view account) { return {find(account)}; }
};

// Whether the store may ask the user to unlock the keyring (a prompt on their desktop) for an
// operation. The page's calls may. A call from a front door (a script's request to the local API, a
// command of the website's relay) may not: where the keyring would first have to be unlocked, the
// operation fails at once that the keyring is locked.
enum class KeyringPrompt { Allowed, Refused };

// The intent of the operations this thread starts on a store while the scope lives (a store reads it
// as an operation begins; it does not follow a coroutine across a suspension, so a scope never spans
// a co_await). Outside any scope: Allowed.
class KeyringPromptScope {
 public:
  explicit KeyringPromptScope(KeyringPrompt prompt);
  ~KeyringPromptScope();
  KeyringPromptScope(const KeyringPromptScope&) = delete;
  KeyringPromptScope& operator=(const KeyringPromptScope&) = delete;

 private:
  KeyringPrompt outer_;
};
KeyringPrompt keyring_prompt_here();

// The words of a read that could not be made now: the keyring asks the user for its password, or
// could not be reached for `reason` (the store's own error).
inline constexpr std::string_view kKeyringPromptWaiting =
    "The keyring is locked: unlock it in the window that asks for its password, then try again.";
std::string keyring_unreachable_words(std::string_view reason);

// A store kept in this process only.
std::unique_ptr<CredentialStore> make_memory_credential_store();
// The one such store of the process (never destroyed): an App's store when it was handed none.
CredentialStore& process_memory_credential_store();
// Forgets every secret of that store (the tests start each case with it empty).
void clear_process_memory_credentials();

// The service every entry is filed under.
inline constexpr std::string_view kCredentialService = "kettleway";
// Secrets longer than this many UTF-16 code units are refused with the length message.
inline constexpr size_t kMaxSecretUtf16Units = 1280;
// The length check every store applies before writing.
Status check_secret_length(std::string_view secret);

// Overwrites a copy of a secret before its memory goes back.
void wipe_secret(std::string& secret);

}  // namespace kw
