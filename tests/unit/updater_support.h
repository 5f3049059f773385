#pragma once
// Key pairs and signatures made by the minisign tool itself, in a test's temporary folder: the
// updater is checked against what the real tool writes, and no secret key lives in the repository.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"

namespace kw::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline void run_minisign(const std::string& args) {
  const std::string cmd = "minisign " + args + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " failed (is minisign installed? scripts/install-deps.sh)";
}

// A key pair made with `minisign -G` (no password) in `dir`.
struct MinisignKey {
  std::filesystem::path pub, sec;

  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    std::filesystem::create_directories(dir);
    run_minisign("-G -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
  }
  // The public key file's text.
  std::string public_file() const { return read_file(pub); }
  // The form the program is configured with: Base64 of the public key file.
  std::string configured() const { return base64(public_file()); }

  // Signs `file` with `minisign -S` (the legacy algorithm when `legacy`) and answers the signature
  // file's text.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "kettleway test package") const {
    const auto sig = file.string() + ".minisig";
    run_minisign("-S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
                 "' -x '" + sig + "' -t '" + trusted_comment + "'");
    return read_file(sig);
  }
};

}  // namespace kw::test
