/*
 * Checks kw::hex_encode against literal strings, then by decoding its output for all 256 byte
 * values back to numbers.
 */
#include "lib/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HexEncode, TwoLowerCaseDigitsPerByteInOrder) {
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00, 0x0f, 0xa0, 0xff}, "000fa0ff"},
      {{0x0a}, "0a"},
      {{0xde, 0xad, 0xBE, 0xEF, 0x01, 0x10}, "deadbeef0110"},
  };
  for (const auto& c : cases) EXPECT_EQ(kw::hex_encode(c.in), c.out);

  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  const std::string s = kw::hex_encode(all);
  // Fatal, since substr below throws when it starts past the string's end.
  ASSERT_EQ(s.size(), 512u);
  // std::stoi takes upper-case digits too, so only this check holds all output to lower case.
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(std::stoi(s.substr(i * 2, 2), nullptr, 16), i);
}

}  // namespace
