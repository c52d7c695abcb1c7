// Builds "Q&A Database" files for tests, fuzz seeds, benchmarks and samples.
//
// A database is described as a schema, display settings and records (each
// value as its stored bytes). build_blocks() turns it into the block chain a
// real file has; a test may then edit the chain (insert foreign blocks, drop
// one, lie in a header) before serialize() lays it out from 0xE00 on.
//
// A database that no file can hold (a record or names block longer than a
// header can say, more fields than max_fields(), a version-3 name of more
// than 255 bytes) makes build_blocks() throw
// std::length_error; a number field with impossible decimals makes
// Field::number() throw std::invalid_argument.
#ifndef QAD_WRITER_H
#define QAD_WRITER_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qad_blocks.h"

namespace qad::writer {

// One field of the schema: the two descriptor bytes that decide its type and
// alignment, its name, and whether it has an entry in the names block.
struct Field {
  std::string name;
  uint8_t type_byte = 0x00;    // descriptor byte 3; bits 4-7 are the type nibble
  uint8_t format_byte = 0x00;  // descriptor byte 27; bits 0-4 format code, 5-6 alignment
  bool no_name = false;        // descriptor bytes 2/4 = 64/1; version 3 writes no name entry

  static Field text(std::string name);
  static Field text2(std::string name);
  // decimals 0..7 (or kDecimalsAsStored with grouped false); grouped: thousands in threes
  static Field number(std::string name, int decimals, bool grouped);
  static Field money(std::string name, bool grouped);
  static Field date(std::string name);
  static Field time(std::string name);
  // any format code 0..31 of the numeric family
  static Field numeric(std::string name, uint8_t format_code);

  Field& align(uint8_t align_bits);  // 0x20 left, 0x40 right, 0x60 centre
  Field& unnamed();                  // sets no_name
};

// The settings block (money_decimals as places, written + 1).
using Settings = format::Settings;

struct Database {
  int version = 4;  // 4, or 3 (the version byte written; anything but 4 reads as 3)
  std::vector<Field> fields;
  Settings settings;
  // One stored value per field. A record with more or fewer values gets an
  // offset table of its own length, for tests of damaged records.
  std::vector<std::vector<std::string>> records;

  // Version-3 names: payload bytes per names block before the next one starts
  // (entries may straddle two blocks). 0: one block holds all names.
  // A block ends after the first name marker that reaches the capacity, so it
  // may hold up to one entry more; names too many for one block are split
  // whatever the capacity.
  size_t names_v3_block_capacity = 0;
};

// One block of the chain. length/used default to what the payload needs.
// An override changes only the header field: serialize() still starts the
// next block right after this block's bytes, so the header lies.
struct Block {
  uint8_t block_class = 0;
  uint8_t kind = 0;
  std::vector<uint8_t> payload;   // bytes from block byte 11 on
  std::optional<int16_t> length;  // header bytes 4-5; default 11 + payload + padding
  std::optional<uint16_t> used;   // header bytes 6-7; default 11 + payload
  uint8_t header_byte8 = 0, header_byte9 = 0;
  size_t padding = 0;  // zero bytes after the payload, inside the block
};

std::vector<Block> build_blocks(const Database& db);

// The most fields a database of the version can describe: a descriptor
// block's used length (16 bits) holds their descriptors.
size_t max_fields(int version);

// The most value bytes a record of `fields` fields can hold: a record block
// is one block, no longer than a header can say.
size_t record_value_capacity(size_t fields);

// The record block of one record, as build_blocks() makes it; for tests that
// add records of their own to an edited chain.
Block record_block(const std::vector<std::string>& values);

// Where serialize() put things, for tests that check positions.
struct Image {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> block_pos;   // file offset of each block's header, in chain order
  std::vector<uint32_t> record_pos;  // offsets of the kind-1 blocks
  uint32_t end_pos = 0;              // offset of the end-of-chain header
};

// Lays the chain out from 0xE00, then writes an end-of-chain header
// (length 0) unless end_of_chain is false.
Image serialize(const std::vector<Block>& blocks, bool end_of_chain = true);

inline Image write(const Database& db) { return serialize(build_blocks(db)); }

// Writes the image to a file; false on failure.
bool save(const Image& image, const std::string& path);

// Writes a database straight to a file, one record at a time, for files too
// large to build in memory. The bytes equal save(write(db)) of the same
// database: the header's own records come first, then those added.
class StreamWriter {
 public:
  StreamWriter(const std::string& path, const Database& header);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void add_record(const std::vector<std::string>& values);
  // Writes the end of the chain and closes the file; false if the file could
  // not be opened or any write failed. Without it the file stays unfinished.
  bool finish();

 private:
  void put(const std::vector<uint8_t>& bytes);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  Block record_;                   // reused for every record
  std::vector<uint8_t> scratch_;   // one block's bytes, reused
  std::vector<char> file_buffer_;  // stdio buffer of the file
};

}  // namespace qad::writer

#endif  // QAD_WRITER_H
