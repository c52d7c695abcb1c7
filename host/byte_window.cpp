#include "byte_window.h"

#include <cerrno>

#include "block_file.h"

namespace qad::host {
namespace {

// Four times the most bytes one look at a block can ask for (a used length
// is at most 65 535): a scan that asks for such a span at every byte offset
// still refills the window only once every three quarters of it, so it
// reads the file about once whatever the bytes are.
constexpr uint32_t kWindowSize = 256 * 1024;

}  // namespace

ByteWindow::ByteWindow(BlockFile* file) : file_(file), size_(size_of(file)), window_(kWindowSize) {}

const uint8_t* ByteWindow::span(uint32_t pos, size_t count) {
  if (!in_window(pos, count)) fill(pos);
  return in_window(pos, count) ? window_.data() + (pos - base_) : nullptr;
}

void ByteWindow::fill(uint32_t pos) {
  base_ = pos;
  valid_ = 0;
  if (pos >= size_) return;
  uint32_t count = 0;
  // A file BlockFile leaves the system's reason in errno when a read fails.
  errno = 0;
  if (file_->seek(file_, VW_SEEK_SET, static_cast<int32_t>(pos)) == 0 &&
      file_->read(file_, window_.data(), kWindowSize, &count) == 0) {
    valid_ = count;
    return;
  }
  if (failed_at_) return;
  failed_at_ = pos;
  failed_errno_ = errno;
}

std::string ByteWindow::failure_text() const {
  return failed_at_ ? read_failure_text({*failed_at_, failed_errno_}) : std::string();
}

}  // namespace qad::host
