// A zip file written front to back, for the workbook: entries of raw deflate
// data that the caller compressed, each one's sizes written back into its
// local header when it ends (the file is an empty regular file), then the
// central directory. Sizes and offsets past what 32 bits hold take the ZIP64
// records; entries that may grow that large say so when they begin, so that
// their local header has room for 64-bit sizes.
#ifndef QAD_TOOL_ZIP_CONTAINER_H
#define QAD_TOOL_ZIP_CONTAINER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qad::tool {

// The largest size or offset a zip's 32-bit fields hold.
constexpr uint64_t kZip32Most = 0xFFFFFFFEu;

class ZipContainer {
 public:
  // Writes into the open, empty file fd, which stays its caller's. Sizes and
  // offsets above zip64_above go into ZIP64 records (lowered only to test
  // them on small files).
  explicit ZipContainer(int fd, uint64_t zip64_above = kZip32Most);
  ZipContainer(const ZipContainer&) = delete;
  ZipContainer& operator=(const ZipContainer&) = delete;

  // Starts an entry of raw deflate data; may_be_large: it may pass 4 GiB.
  void begin_entry(std::string_view name, bool may_be_large);
  // Compressed data of the entry, in order.
  void write(std::string_view deflated);
  // Leaves room for bytes of the entry's data written later by patch(), and
  // returns where that room starts.
  uint64_t reserve(size_t bytes);
  void patch(uint64_t offset, std::string_view bytes);
  // Ends the entry: crc is the CRC-32 of its uncompressed data of size bytes.
  void end_entry(uint32_t crc, uint64_t size);
  // The central directory and the end records. Throws OutputError.
  void finish();

 private:
  struct Entry {
    std::string name;
    uint64_t header_offset = 0;
    uint64_t data_offset = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool zip64_header = false;  // its local header holds a ZIP64 extra field
  };

  void put(std::string_view bytes);
  void flush();
  void write_at(uint64_t offset, std::string_view bytes);
  void write_through(uint64_t offset, std::string_view bytes);
  std::string local_header(const Entry& entry) const;
  std::string central_header(const Entry& entry) const;
  std::string end_records(uint64_t directory_offset, uint64_t directory_size) const;
  bool large(uint64_t value) const { return value > zip64_above_; }

  int fd_ = -1;
  uint64_t zip64_above_;
  uint64_t offset_ = 0;  // bytes of the file so far, buffered ones included
  std::string buffer_;
  std::vector<Entry> entries_;
  uint16_t dos_time_ = 0;
  uint16_t dos_date_ = 0;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_ZIP_CONTAINER_H
