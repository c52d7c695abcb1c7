#include "byte_window.h"

#include <cstring>

#include "block_file.h"

namespace qad::host {
namespace {

// Larger than any block (a length is at most 32 767), so one block and its
// header always fit.
constexpr uint32_t kWindowSize = 64 * 1024;

}  // namespace

ByteWindow::ByteWindow(BlockFile* file) : file_(file), size_(size_of(file)), window_(kWindowSize) {}

const uint8_t* ByteWindow::span(uint32_t pos, size_t count) {
  if (!in_window(pos, count)) fill(pos);
  return in_window(pos, count) ? window_.data() + (pos - base_) : nullptr;
}

bool ByteWindow::read(uint32_t pos, uint8_t* out, size_t count) {
  const uint8_t* bytes = span(pos, count);
  if (bytes) std::memcpy(out, bytes, count);
  return bytes != nullptr;
}

void ByteWindow::fill(uint32_t pos) {
  base_ = pos;
  valid_ = 0;
  if (pos >= size_ || file_->seek(file_, VW_SEEK_SET, static_cast<int32_t>(pos)) != 0) return;
  uint32_t count = 0;
  if (file_->read(file_, window_.data(), kWindowSize, &count) == 0) valid_ = count;
}

}  // namespace qad::host
