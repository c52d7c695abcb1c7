// A byte-exact model of how the filter reads a file: the chain walk, the
// open steps, both names readers and the record reader. The writer's tests
// read their images back through it, so a layout passes only if a reader
// that follows the format to the letter gets the database back.
#ifndef QAD_WRITER_TESTS_MODEL_READER_H
#define QAD_WRITER_TESTS_MODEL_READER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qad_blocks.h"

namespace qad::model {

// The get-next-byte stream: 0..255, or -1 past the end of the data.
class File {
 public:
  explicit File(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void seek(int64_t pos) { pos_ = pos; }
  int64_t tell() const { return pos_; }
  int get();
  int get_short();  // fget_short: low byte first, cut to 16 bits

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

struct Walk {
  uint32_t next_block_pos = 0;
  uint32_t block_pos = 0;
  uint32_t block_end = 0;
  uint16_t block_key = 0;
};

inline constexpr int kBlockOrdinary = 0;
inline constexpr int kBlockSpecial = 1;
inline constexpr int kChainEnd = 2;
int get_next_block(File& file, Walk& walk);

struct Descriptor {
  uint8_t type_byte = 0;
  uint8_t format_byte = 0;
  bool no_name = false;
};

struct Opened {
  bool ok = false;  // false: the open gave -3
  bool is_v4 = false;
  int desc_size = 0;
  int field_count = 0;
  uint32_t names_block_pos = 0;
  uint32_t desc_block_pos = 0;
  uint32_t record_pos = 0;
  std::vector<Descriptor> fields;  // at most 200
  format::Settings settings{0, 0, 0, 0, 0, 0, 0};
  Walk walk;  // as the open left it, past the first record block
};

Opened open(File& file);

// The column names in order; the version-3 reader lowers field_count when
// the names run out. Fields past the 200 descriptors count as named.
std::vector<std::string> read_names(File& file, Opened& db);

// Every record's stored field bytes, walking the chain from the first record.
std::vector<std::vector<std::string>> read_records(File& file, const Opened& db);

// All of it at once, for an image in memory.
struct ReadBack {
  Opened db;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> records;
};
ReadBack read_back(const std::vector<uint8_t>& bytes);

}  // namespace qad::model

#endif  // QAD_WRITER_TESTS_MODEL_READER_H
