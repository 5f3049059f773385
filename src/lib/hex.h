#pragma once
// Bytes as text: two lower-case hexadecimal digits per byte, high half first.
#include <cstdint>
#include <span>
#include <string>

namespace kw {

std::string hex_encode(std::span<const uint8_t> bytes);

}  // namespace kw
