// Writes a database to a file record by record.
#include "block_bytes.h"
#include "qad_writer.h"

namespace qad::writer {

namespace {

// Large enough that a multi-gigabyte file costs few system calls.
constexpr size_t kFileBufferSize = 1 << 20;

}  // namespace

StreamWriter::StreamWriter(const std::string& path, const Database& header)
    : record_(record_block({})), file_buffer_(kFileBufferSize) {
  // Built before the file is opened, so a database that makes build_blocks() throw does not
  // truncate an existing file.
  const Image image = serialize(build_blocks(header), false);
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    failed_ = true;
    return;
  }
  // Must come before the first write. The buffer is a member, so it outlives the file handle that
  // the destructor closes.
  std::setvbuf(file_, file_buffer_.data(), _IOFBF, file_buffer_.size());
  put(image.bytes);
}

StreamWriter::~StreamWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void StreamWriter::add_record(const std::vector<std::string>& values) {
  // Just the payload is replaced; class and kind stay as record_block() set them in the
  // constructor.
  detail::encode_record(values, record_.payload);
  scratch_.clear();
  detail::append_block(scratch_, record_);
  put(scratch_);
}

bool StreamWriter::finish() {
  if (file_ == nullptr) return false;
  scratch_.clear();
  detail::append_end_of_chain(scratch_);
  put(scratch_);
  // fclose() flushes the buffer, so a full disk may show up only here.
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

// After the first failure nothing more is written, and finish() reports it.
void StreamWriter::put(const std::vector<uint8_t>& bytes) {
  if (file_ == nullptr || failed_) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

}  // namespace qad::writer
