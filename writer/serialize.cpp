// Block headers and the layout of the chain in a file.
#include <fstream>
#include <stdexcept>

#include "block_bytes.h"
#include "qad_format.h"
#include "qad_writer.h"

namespace qad::writer {

namespace detail {

// Low byte first: 0x1234 is appended as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Overwrites two bytes in place, so out must already reach at + 2.
void put_u16_at(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The bytes the block really takes in the file, whatever its length override says: 3 payload and 4
// padding bytes give 11 + 3 + 4 = 18.
size_t natural_length(const Block& block) {
  return format::kHeaderSize + block.payload.size() + block.padding;
}

// A block whose length is given (a long descriptor block, or a lie a test
// tells) needs only its used length to fit.
void check_fits(const Block& block) {
  // Padding counts towards the limit too, as it is part of natural_length.
  if (natural_length(block) > (block.length ? kMaxUsedLength : kMaxBlockLength))
    throw std::length_error("block of kind " + std::to_string(block.kind) + " needs " +
                            std::to_string(natural_length(block)) +
                            " bytes, more than a header can say");
}

// Appends a zeroed header, fills it by offset, then adds payload and padding. The header is kept
// as an index because growing the vector may move its bytes.
void append_block(std::vector<uint8_t>& out, const Block& block) {
  // An explicit length skips the check here, which lets a test write a block whose header lies.
  if (!block.length) check_fits(block);
  const size_t header = out.size();
  out.resize(header + format::kHeaderSize, 0);
  out[header + format::kHeaderClass] = block.block_class;
  // A negative override keeps its bit pattern: -2 is written as 0xFFFE.
  const auto length = block.length ? static_cast<uint16_t>(*block.length)
                                   : static_cast<uint16_t>(natural_length(block));
  put_u16_at(out, header + format::kHeaderLength, length);
  // Unlike the length, the default used length leaves out the padding.
  const auto used =
      block.used.value_or(static_cast<uint16_t>(format::kHeaderSize + block.payload.size()));
  put_u16_at(out, header + format::kHeaderUsed, used);
  out[header + format::kHeaderFree] = block.header_byte8;
  out[header + format::kHeaderFree + 1] = block.header_byte9;
  out[header + format::kHeaderKind] = block.kind;
  out.insert(out.end(), block.payload.begin(), block.payload.end());
  out.resize(out.size() + block.padding, 0);
}

// The zeroed header has length 0, which marks the end of the chain.
void append_end_of_chain(std::vector<uint8_t>& out) {
  out.resize(out.size() + format::kHeaderSize, 0);
}

}  // namespace detail

// Positions come from the bytes written so far, not from header lengths, so an override cannot
// shift a later block. end_pos is set even when no end header follows.
Image serialize(const std::vector<Block>& blocks, bool end_of_chain) {
  Image image;
  image.bytes.assign(format::kChainStart, 0);
  for (const Block& block : blocks) {
    const auto pos = static_cast<uint32_t>(image.bytes.size());
    image.block_pos.push_back(pos);
    if (block.kind == format::kKindRecord) image.record_pos.push_back(pos);
    detail::append_block(image.bytes, block);
  }
  image.end_pos = static_cast<uint32_t>(image.bytes.size());
  if (end_of_chain) detail::append_end_of_chain(image.bytes);
  return image;
}

// Closing before the test flushes the stream, so a late write error still counts. A failed open
// leaves the stream in a failed state and also gives false.
bool save(const Image& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace qad::writer
