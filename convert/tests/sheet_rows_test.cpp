// A column's width counts a value's characters, not its bytes, up to the
// widest a column gets, however many bytes each of its characters takes.
#include "sheet_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace qad::tool {
namespace {

std::string repeated(const std::string& character, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += character;
  return text;
}

TEST(SheetRows, AValuesWidthIsItsCharactersUpToTheWidestColumn) {
  struct Case {
    std::string value;
    uint8_t width;
  };
  const std::string two_bytes = "\xC3\xA9";
  const std::string three_bytes = "\xE2\x82\xAC";
  const std::string four_bytes = "\xF0\x9F\x8C\xB3";
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string(kWidestColumn - 1, 'a'), kWidestColumn - 1},
      {std::string(kWidestColumn + 1, 'a'), kWidestColumn},
      {std::string(1000, 'a'), kWidestColumn},
      {repeated(two_bytes, 30), 30},
      {repeated(three_bytes, 70), kWidestColumn},
      // Just under the bytes that need no count, then at them.
      {repeated(four_bytes, kWidestColumn - 1), kWidestColumn - 1},
      {repeated(four_bytes, kWidestColumn), kWidestColumn},
      {"a" + repeated(four_bytes, kWidestColumn - 2) + "bcd", kWidestColumn},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_width(c.value), c.width) << c.value.size() << " bytes: " << c.value;
}

}  // namespace
}  // namespace qad::tool
