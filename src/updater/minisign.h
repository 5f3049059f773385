#pragma once
// Minisign keys and signatures (Ed25519, libsodium): the public key that checks updates and the
// signature files that come with them.
//
// A public key file is a comment line and one Base64 line of "Ed", an 8-byte key id and the
// 32-byte Ed25519 key. A signature file has four lines:
//   untrusted comment: <anything>
//   <Base64 of the algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash is
//    signed), the key id and the 64-byte signature>
//   trusted comment: <text>
//   <Base64 of the global signature over the signature bytes followed by the trusted comment>
// A file is accepted only when both signatures check out with the key whose id the signature names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it (upper-case hexadecimal of the little-endian number, without
// leading zeros).
std::string key_id_text(const std::array<uint8_t, 8>& id);

// A public key file's text, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// The form the program is configured with: one Base64 text of the whole public key file.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);

// A signature file's text.
Result<Signature> parse_signature(std::string_view text);

// Checks `data` against the signature: the key id, the signature over the data (or its hash), and
// the global signature over the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for a file, read (and, for prehashed signatures, hashed) in pieces.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

// Standard Base64 (with padding), strict: no white space, no other alphabet.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kw::minisign
