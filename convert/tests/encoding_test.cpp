// A value is decoded in place only when it holds a byte above ASCII, which
// is looked for a word or a few bytes at a time: such a byte at any place of
// a value of any length must be found.
#include "encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace qad::tool {
namespace {

constexpr size_t kLongestTried = 2 * sizeof(uint64_t) + 3;
constexpr char kHighByte = '\x82';  // e acute in code page 437

TEST(Decoder, AByteAboveAsciiIsDecodedAtAnyPlaceOfAnyLength) {
  Decoder decoder(Encoding::Cp437);
  for (size_t length = 1; length <= kLongestTried; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string value(length, 'a');
      value[at] = kHighByte;
      const std::string expected = decoder.to_utf8(value);
      decoder.to_utf8_in_place(value);
      EXPECT_EQ(value, expected) << "length " << length << ", at " << at;
    }
    std::string ascii(length, 'a');
    decoder.to_utf8_in_place(ascii);
    EXPECT_EQ(ascii, std::string(length, 'a'));
  }
}

TEST(Decoder, RawLeavesEveryByteAsItIs) {
  Decoder decoder(Encoding::Raw);
  std::string value = "a\x82\xFF";
  decoder.to_utf8_in_place(value);
  EXPECT_EQ(value, "a\x82\xFF");
}

}  // namespace
}  // namespace qad::tool
