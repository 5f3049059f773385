#pragma once
// The bounds of what a server's settings and the program's own hold, each the limit of what the
// setting names: a domain name, an https address, an S3 bucket, a token or key, an e-mail address,
// a memory size; other texts (names, versions, choices) kMaxShortTextBytes. A setter refuses a value past
// its bound with a message naming the field, and stores nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/template_fields.h"

namespace kw {

// A domain name: at most 253 bytes, in labels of at most 63 between the dots (a final dot not
// counted).
inline constexpr size_t kMaxDomainNameBytes = 253;
inline constexpr size_t kMaxDomainLabelBytes = 63;
// An https address (a webhook, a storage endpoint).
inline constexpr size_t kMaxAddressBytes = kMaxWebhookUrlBytes;
// An S3 bucket's name, in characters.
inline constexpr size_t kMinBucketNameChars = 3;
inline constexpr size_t kMaxBucketNameChars = 63;
// A token, a key or its id, a region: far above any service's own.
inline constexpr size_t kMaxKeyTextBytes = 512;
// An e-mail address (the longest a mail path carries).
inline constexpr size_t kMaxEmailBytes = 254;
// The memory a server is given, in MB (the JVM's -Xmx and -Xms, a container's memory limit): at
// most 1 TiB, far above what a desktop holds; the page offers no more than the machine's own.
inline constexpr uint64_t kMaxServerRamMb = 1048576;

// "{what} is too long: {n} bytes (at most 253)." or "{what} has a label of {n} bytes between its
// dots (at most 63).", or none.
std::optional<std::string> domain_name_problem(std::string_view what, std::string_view name);
// "The S3 bucket name must be 3 to 63 characters long (it has {n}, or "more than 63")." or none.
std::optional<std::string> bucket_name_problem(std::string_view bucket);
// "The server's memory is too large: {n} MB (at most 1048576).", or none.
std::optional<std::string> server_ram_problem(uint64_t ram_mb);

}  // namespace kw
