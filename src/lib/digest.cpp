/*
 * Computes hex digests of bytes in memory or of a regular file through OpenSSL's EVP calls, and
 * compares two such digests. Both digest functions take a context from `start`, feed it, and end
 * with `finish`, after which the context takes no more data. A file goes through in pieces of 64
 * KiB, so its size does not affect the memory used.
 */
#include "lib/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "lib/files.h"
#include "lib/hex.h"

namespace kw {

namespace {

const EVP_MD* md_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Ctx start(DigestKind kind) {
  Ctx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Either failure throws, so callers get a context that is ready and need no null check.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md_of(kind), nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

std::string finish(Ctx& ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return hex_encode(std::span<const uint8_t>(md, len));
}

}  // namespace

std::string digest_hex(DigestKind kind, std::string_view bytes) {
  Ctx ctx = start(kind);
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finish(ctx);
}

Result<std::string> digest_file_hex(DigestKind kind, const std::filesystem::path& file) {
  bool not_regular = false;
  const int fd = open_regular_file(file, not_regular);
  if (fd < 0) return err(not_regular ? not_regular_file_text(file) : os_error_text(errno));
  // Closes the descriptor on each way out below, including a throw from `start`.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Ctx ctx = start(kind);
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  return finish(ctx);
}

// Only `published` is folded to lower case ('A' is 65, plus 32 is 97, 'a'), so `actual` must
// already be lower case.
bool same_digest(std::string_view published, std::string_view actual) {
  if (published.size() != actual.size()) return false;
  for (size_t i = 0; i < published.size(); ++i) {
    char c = published[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (c != actual[i]) return false;
  }
  return true;
}

}  // namespace kw
