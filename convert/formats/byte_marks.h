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

// The bytes of a text shorter than a word, as one word: its first and last
// four (overlapping) from four bytes on, below that its first, middle and
// last, the word's other bytes copies of the first. Every byte of the word
// is one of the text's and every byte of the text is in it, so that a word
// test says of the text what it says of the word. text must not be empty.
inline uint64_t short_text_word(std::string_view text) {
  constexpr size_t kHalf = sizeof(uint32_t);
  const size_t n = text.size();
  if (n >= kHalf) {
    uint32_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, text.data(), kHalf);
    std::memcpy(&tail, text.data() + n - kHalf, kHalf);
    return head | static_cast<uint64_t>(tail) << (kHalf * 8);
  }
  const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(text[i])); };
  constexpr uint64_t kAboveThreeBytes = ~uint64_t{0xFFFFFF};
  return (repeated(text[0]) & kAboveThreeBytes) | byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

// Whether word_has_mark holds for some word of text, which word_has_mark must
// tell exactly: the words are tested whole, without a byte-by-byte tail, the
// last bytes as the word that ends the text (overlapping the one before) and
// a text shorter than a word as short_text_word. For the short values of
// most rows the byte-by-byte tail cost as much as the rest of the field.
template <typename WordTest>
bool holds_mark(std::string_view text, WordTest word_has_mark) {
  uint64_t word = 0;
  if (text.size() < sizeof word) return !text.empty() && word_has_mark(short_text_word(text));
  size_t i = 0;
  for (; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word_has_mark(word)) return true;
  }
  if (i == text.size()) return false;
  std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
  return word_has_mark(word) != 0;
}

}  // namespace qad::tool

#endif  // QAD_TOOL_BYTE_MARKS_H
