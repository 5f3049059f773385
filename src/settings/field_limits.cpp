/*
 * Checks field values against fixed bounds and answers a sentence for the user, or none when the
 * value fits. Nothing is changed or stored, and only sizes are judged, not which characters a name
 * holds.
 */
#include "settings/field_limits.h"

#include "lib/utf8.h"

namespace kw {

std::optional<std::string> domain_name_problem(std::string_view what, std::string_view name) {
  // One closing dot is left out of the count: "example.com." is measured as 11 bytes.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (auto p = text_length_problem(what, name, kMaxDomainNameBytes)) return p;
  while (!name.empty()) {
    const size_t dot = name.find('.');
    const size_t label = dot == std::string_view::npos ? name.size() : dot;
    if (label > kMaxDomainLabelBytes)
      return std::string(what) + " has a label of " + std::to_string(label) + " bytes between its dots (at most " +
             std::to_string(kMaxDomainLabelBytes) + ").";
    // Drops the label with its dot; the last label empties the view and ends the loop. "ab.c"
    // gives labels of 2 and 1.
    name.remove_prefix(dot == std::string_view::npos ? name.size() : dot + 1);
  }
  return std::nullopt;
}

std::optional<std::string> bucket_name_problem(std::string_view bucket) {
  // Counted up to one past the bound, so a long text is not walked whole.
  size_t chars = 0;
  for (size_t i = 0; i < bucket.size() && chars <= kMaxBucketNameChars; i += utf8_char_at(bucket, i).size) ++chars;
  if (chars >= kMinBucketNameChars && chars <= kMaxBucketNameChars) return std::nullopt;
  // The count stopped one past the bound, so beyond it the true length is unknown.
  const std::string count =
      chars > kMaxBucketNameChars ? "more than " + std::to_string(kMaxBucketNameChars) : std::to_string(chars);
  return "The S3 bucket name must be " + std::to_string(kMinBucketNameChars) + " to " +
         std::to_string(kMaxBucketNameChars) + " characters long (it has " + count + ").";
}

// The bound itself is allowed, and there is no lower limit here.
std::optional<std::string> server_ram_problem(uint64_t ram_mb) {
  if (ram_mb <= kMaxServerRamMb) return std::nullopt;
  return "The server's memory is too large: " + std::to_string(ram_mb) + " MB (at most " +
         std::to_string(kMaxServerRamMb) + ").";
}

}  // namespace kw
