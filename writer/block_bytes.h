// Internal: how blocks become bytes, shared by serialize() and StreamWriter.
#ifndef QAD_WRITER_BLOCK_BYTES_H
#define QAD_WRITER_BLOCK_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qad_blocks.h"
#include "qad_writer.h"

namespace qad::writer::detail {

inline constexpr size_t kMaxBlockLength = format::kMaxBlockLength;
inline constexpr size_t kMaxUsedLength = format::kMaxUsedLength;

void put_u16(std::vector<uint8_t>& out, uint16_t value);
void put_u16_at(std::vector<uint8_t>& out, size_t at, uint16_t value);

// 11 + payload + padding; throws std::length_error past kMaxBlockLength.
size_t natural_length(const Block& block);
void check_fits(const Block& block);

// Appends the header, the payload and the padding.
void append_block(std::vector<uint8_t>& out, const Block& block);
void append_end_of_chain(std::vector<uint8_t>& out);

// Fills a record block's payload: the offset table, then the values.
void encode_record(const std::vector<std::string>& values, std::vector<uint8_t>& payload);

std::vector<Block> names_v3_blocks(const std::vector<Field>& fields, size_t capacity);

}  // namespace qad::writer::detail

#endif  // QAD_WRITER_BLOCK_BYTES_H
