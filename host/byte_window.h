// Reading a BlockFile from the host side a window at a time: headers and the
// blocks between them lie one after another, so a walk of the chain, or a
// scan of the bytes it passes over, reads the file about once.
#ifndef QAD_HOST_BYTE_WINDOW_H
#define QAD_HOST_BYTE_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vwqad.h"

namespace qad::host {

class ByteWindow {
 public:
  static constexpr int kPastEnd = -1;

  // Throws std::runtime_error when the file's size cannot be found.
  explicit ByteWindow(BlockFile* file);

  uint32_t size() const { return size_; }

  // Where a read of the file failed (not the end of the data: the file
  // refused the bytes); none when every read so far was answered.
  std::optional<uint32_t> failed_at() const { return failed_at_; }
  // The first failed read in words, "cannot read at byte N: <the system's
  // reason>" (read_failure_text); empty when every read so far was answered.
  std::string failure_text() const;

  // The byte at pos, or kPastEnd beyond the data, as the filter takes it.
  int byte_at(uint32_t pos) {
    if (pos < base_ || pos - base_ >= valid_) {
      if (pos >= size_) return kPastEnd;
      fill(pos);
    }
    return pos - base_ < valid_ ? window_[pos - base_] : kPastEnd;
  }

  // The count bytes from pos on, within the window; null when they cannot
  // all be read (past the end, or more than a window).
  const uint8_t* span(uint32_t pos, size_t count);

  // Copies count bytes from pos on; false when they cannot all be read.
  // Inline: a walk copies every header, and a copy of a known size then
  // costs a few moves rather than a call.
  bool read(uint32_t pos, uint8_t* out, size_t count) {
    const uint8_t* bytes = span(pos, count);
    if (bytes) std::memcpy(out, bytes, count);
    return bytes != nullptr;
  }

 private:
  bool in_window(uint32_t pos, size_t count) const {
    return pos >= base_ && uint64_t{pos} + count <= uint64_t{base_} + valid_;
  }
  void fill(uint32_t pos);

  BlockFile* file_;
  uint32_t size_;
  std::vector<uint8_t> window_;
  uint32_t base_ = 0;
  uint32_t valid_ = 0;
  std::optional<uint32_t> failed_at_;
  int failed_errno_ = 0;  // what the system said of that read; 0 when it said nothing
};

}  // namespace qad::host

#endif  // QAD_HOST_BYTE_WINDOW_H
