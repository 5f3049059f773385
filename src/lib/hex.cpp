/*
 * Builds hexadecimal text from bytes through a digit table; empty input gives an empty string.
 */
#include "lib/hex.h"

namespace kw {

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // Byte 0x0a gives '0', then 'a': leading zeros stay.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace kw
