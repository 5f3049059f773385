/*
 * Parses minisign keys and signatures from text into fixed-size structs and checks data or files
 * against them with libsodium. The parsers accept only exact decoded lengths, so the copies into
 * the structs stay inside the decoded bytes. Both verify functions take the same path: check_key,
 * which also gets libsodium initialised, then the signed bytes are prepared, whole or hashed, and
 * check_signatures decides.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "lib/text.h"

namespace kw::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init answers 0 the first time, 1 when it was already done and -1 on failure. The static
// runs it once and remembers a failure too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads exactly N bytes, whatever the length of `from`, so callers must check the decoded size
// first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

Status check_signatures(const PublicKey& key, const Signature& sig, const unsigned char* signed_bytes,
                        size_t signed_len) {
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, signed_len, key.key.data()) != 0)
    return err("the signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // This ties the comment to the signature: one taken from another signature fails here.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return err("the trusted comment is not signed by the key");
  return ok();
}

Status check_key(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return err("libsodium could not be initialised");
  // The id is only a label, so a match proves nothing yet; a mismatch gives a clearer message than
  // a failed signature check.
  if (sig.key_id != key.key_id)
    return err("the signature was made with key " + key_id_text(sig.key_id) + ", not with key " +
               key_id_text(key.key_id));
  return ok();
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  std::string out;
  char buf[3];
  // The lowest byte is stored first, so the id is walked backwards: bytes 34 12 00 00 00 00 00 00
  // give 0000000000001234, returned as 1234.
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  // As minisign prints it: without leading zeros.
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return err("libsodium could not be initialised");
  // Four characters hold three bytes, and the extra 3 leave room for an incomplete last group: a
  // 56-character key line needs 42 bytes and gets 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still report success, so
  // the pointer must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return err("not a Base64 text");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  // The key line is the last line that is not empty; a comment line may stand before it.
  std::vector<std::string_view> lines = split_setting_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return err("Invalid minisign public key: it is empty");
  if (lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with(kUntrustedPrefix)))
    return err("Invalid minisign public key: expected a comment line and a key line");
  auto raw = base64_decode(lines.back());
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key; the offsets 2 and 10 below rely on it.
  if (!raw || raw->size() != 42) return err("Invalid minisign public key: the key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return err("Invalid minisign public key: unsupported algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return err("Invalid minisign public key: not a Base64 text");
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_setting_lines(text);
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  // Only empty lines past the fourth were dropped, so an empty fourth line still counts here and
  // fails later on its length.
  if (lines.size() != 4) return err("Invalid signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return err("Invalid signature: the first line is no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return err("Invalid signature: the third line is no trusted comment");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return err("Invalid signature: the signature line is not a minisign signature");
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") sig.prehashed = true;
  else if (alg != "Ed") return err("Invalid signature: unsupported algorithm");
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err("Invalid signature: the global signature line is malformed");
  copy_into(sig.global_signature, *global);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (Status s = check_key(key, sig); !s) return s;
  if (!sig.prehashed)
    return check_signatures(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return check_signatures(key, sig, hash, sizeof hash);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (Status s = check_key(key, sig); !s) return s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("cannot read " + file.string());
  if (!sig.prehashed) {
    // The whole file is the signed message.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err("cannot read " + file.string());
    return check_signatures(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // A short last read sets the fail state, but gcount still holds its bytes: a file of 100000
  // bytes is hashed as 65536 and then 34464.
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), size_t(in.gcount()));
  }
  // End of file ends the loop as well; bad() tells a read error apart, so that the hash of a
  // partial read is not checked as the file's.
  if (in.bad()) return err("cannot read " + file.string());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check_signatures(key, sig, hash, sizeof hash);
}

}  // namespace kw::minisign
