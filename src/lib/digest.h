#pragma once
// Message digests of bytes and files as lower-case hexadecimal, the form outside services publish.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

enum class DigestKind { Sha1, Sha256, Sha512 };

std::string digest_hex(DigestKind kind, std::string_view bytes);

// The digest of a whole file, read in blocks (never held whole). Errors: the system's
// "{message} (os error {code})".
Result<std::string> digest_file_hex(DigestKind kind, const std::filesystem::path& file);

// Whether `published` (any letter case) names the same digest as `actual` (lower-case hex).
bool same_digest(std::string_view published, std::string_view actual);

}  // namespace kw
