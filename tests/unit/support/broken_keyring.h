#pragma once
// A credential store that cannot be used, as a locked keyring whose prompt was dismissed: every
// operation fails with the store's "Couldn't access" error; or, with `reads_fail` off, reads find
// nothing and only writes fail.
#include <string>
#include <string_view>

#include "lib/credential_store.h"

namespace kw::test {

struct BrokenKeyring final : CredentialStore {
  static constexpr std::string_view kError = "Couldn't access platform secure storage: the keyring is locked";
  bool reads_fail = true;

  SecretResult get(std::string_view) override {
    if (reads_fail) return err(std::string(kError));
    return std::optional<std::string>();
  }
  Status set(std::string_view, std::string_view) override { return err(std::string(kError)); }
  Status remove(std::string_view) override { return err(std::string(kError)); }
};

}  // namespace kw::test
