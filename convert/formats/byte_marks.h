// Finding the bytes a format must quote or escape, eight bytes at a time:
// most texts hold none, and their words are passed over whole.
#ifndef QAD_TOOL_BYTE_MARKS_H
#define QAD_TOOL_BYTE_MARKS_H

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qad::tool {

inline constexpr uint64_t kEachByteOne = 0x0101010101010101ULL;
inline constexpr uint64_t kEachByteHigh = 0x8080808080808080ULL;

// The word with byte c in each of its bytes.
constexpr uint64_t repeated(char c) { return kEachByteOne * static_cast<unsigned char>(c); }

// Non-zero when some byte of word is below limit (at most 0x80); exact as a
// yes or no.
constexpr uint64_t byte_below(uint64_t word, uint8_t limit) {
  return (word - kEachByteOne * limit) & ~word & kEachByteHigh;
}

// Non-zero when some byte of word is c.
constexpr uint64_t byte_is(uint64_t word, char c) { return byte_below(word ^ repeated(c), 1); }

// Position of the first byte at or after from for which is_mark holds, or
// text.size(). word_has_mark must hold for every word that holds a mark.
template <typename WordTest, typename ByteTest>
size_t find_mark(std::string_view text, size_t from, WordTest word_has_mark, ByteTest is_mark) {
  size_t i = from;
  for (uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_has_mark(word)) break;
  }
  while (i < text.size() && !is_mark(text[i])) ++i;
  return i;
}

}  // namespace qad::tool

#endif  // QAD_TOOL_BYTE_MARKS_H
