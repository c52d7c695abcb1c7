/*
 * Builds a zip archive by appending through one buffer and writing a few header fields back in
 * place. Appended bytes pass put(), which moves the running offset on, gathers small pieces and
 * sends large ones straight to write_through(). An entry takes begin_entry(), then write() and
 * reserve() in data order, then end_entry(), which fills in what its local header could not know
 * at first. The entries remembered along the way feed the central directory, so finish() comes
 * last. The descriptor is neither synced nor closed here.
 */
#include "zip_container.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tool_error.h"

namespace qad::tool {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersionPlain = 20;  // deflate
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kSizeInZip64 = 0xFFFFFFFF;  // a 32-bit field whose value is in the ZIP64 record
constexpr uint16_t kCountInZip64 = 0xFFFF;
// Two versions 2 + 2, two disk numbers 4 + 4, then two counts, the directory's size and its offset
// 4 x 8: 44 bytes. It must change with the fields end_records() writes.
constexpr uint64_t kZip64EndRecordSize = 44;  // the record less its signature and this field
// Where the CRC and the sizes lie in a local header, and its fixed length.
constexpr uint64_t kLocalCrcOffset = 14;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kExtraFieldHeader = 4;  // its id and its length
constexpr uint16_t kLocalZip64ExtraSize = 16;
constexpr uint32_t kRegularFileMode = 0100644;
constexpr size_t kBufferBytes = 1 << 20;
constexpr int kDosFirstYear = 1980;

// Low byte first whatever the host's byte order; put32() and put64() build on it, so 0x04034b50
// goes out as 50 4B 03 04.
void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value & 0xFFFF));
  put16(out, static_cast<uint16_t>(value >> 16));
}

void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<uint32_t>(value >> 32));
}

// The caller puts the output's name before the message.
[[noreturn]] void fail(const char* what) {
  throw OutputError(std::string("cannot ") + what + " the zip file: " + std::strerror(errno));
}

}  // namespace

ZipContainer::ZipContainer(int fd, uint64_t zip64_above) : fd_(fd), zip64_above_(zip64_above) {
  // put() flushes before the buffer would pass this size, so appending never reallocates it.
  buffer_.reserve(kBufferBytes);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Hours, six bits of minutes, five of two-second steps: 13:45:30 is 13 << 11 | 45 << 5 | 15 =
  // 28079. Every entry carries this one stamp.
  dos_time_ = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  dos_date_ = static_cast<uint16_t>((local.tm_year + 1900 - kDosFirstYear) << 9 |
                                    (local.tm_mon + 1) << 5 | local.tm_mday);
}

void ZipContainer::begin_entry(std::string_view name, bool may_be_large) {
  Entry entry;
  entry.name = name;
  entry.header_offset = offset_;
  entry.zip64_header = may_be_large;
  put(local_header(entry));
  // Taken after the header went through put(), so that end_entry() gets the compressed size as the
  // distance from here to offset_.
  entry.data_offset = offset_;
  entries_.push_back(std::move(entry));
}

void ZipContainer::write(std::string_view deflated) { put(deflated); }

// The zeros count as entry data at once; patch() later writes over them and leaves offset_ alone.
uint64_t ZipContainer::reserve(size_t bytes) {
  const uint64_t start = offset_;
  put(std::string(bytes, '\0'));
  return start;
}

void ZipContainer::patch(uint64_t offset, std::string_view bytes) { write_at(offset, bytes); }

void ZipContainer::end_entry(uint32_t crc, uint64_t size) {
  Entry& entry = entries_.back();
  entry.crc = crc;
  entry.size = size;
  entry.compressed = offset_ - entry.data_offset;
  const bool needs_zip64 = large(entry.size) || large(entry.compressed);
  // The data directly follows a header without room for 64-bit sizes, so it cannot be widened now.
  if (needs_zip64 && !entry.zip64_header)
    throw OutputError("zip file: the entry " + entry.name + " grew past what its header holds");
  std::string sizes;
  put32(sizes, crc);
  // Both fields take the marker even when just one size is large, since the local extra field
  // carries both. An entry begun as large that stayed small has its real sizes here too.
  put32(sizes, needs_zip64 ? kSizeInZip64 : static_cast<uint32_t>(entry.compressed));
  put32(sizes, needs_zip64 ? kSizeInZip64 : static_cast<uint32_t>(entry.size));
  write_at(entry.header_offset + kLocalCrcOffset, sizes);
  if (!entry.zip64_header) return;
  std::string sizes64;
  put64(sizes64, entry.size);
  put64(sizes64, entry.compressed);
  // Past the fixed header, the name and the extra field's id and length: a 10-byte name puts the
  // sizes 30 + 10 + 4 = 44 bytes in. The uncompressed size comes first, the reverse of the 32-bit
  // fields.
  write_at(entry.header_offset + kLocalHeaderSize + entry.name.size() + kExtraFieldHeader, sizes64);
}

void ZipContainer::finish() {
  const uint64_t directory_offset = offset_;
  for (const Entry& entry : entries_) put(central_header(entry));
  // offset_ is past the central headers by now, so the difference is the directory's size.
  put(end_records(directory_offset, offset_ - directory_offset));
  flush();
}

std::string ZipContainer::local_header(const Entry& entry) const {
  std::string out;
  put32(out, kLocalHeaderSignature);
  put16(out, entry.zip64_header ? kVersionZip64 : kVersionPlain);
  put16(out, kUtf8Names);
  put16(out, kDeflated);
  put16(out, dos_time_);
  put16(out, dos_date_);
  put32(out, 0);  // CRC and sizes: written back when the entry ends
  put32(out, 0);
  put32(out, 0);
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, entry.zip64_header ? kExtraFieldHeader + kLocalZip64ExtraSize : 0);
  out += entry.name;
  if (entry.zip64_header) {
    put16(out, kZip64ExtraId);
    put16(out, kLocalZip64ExtraSize);
    put64(out, 0);
    put64(out, 0);
  }
  return out;
}

std::string ZipContainer::central_header(const Entry& entry) const {
  // The ZIP64 extra field holds, in this order, the values too large for theirs.
  std::string extra;
  // A 5 GiB entry compressed to 1 GiB at offset 0 puts just its size here: 8 bytes, or 12 with the
  // field's header.
  for (const uint64_t value : {entry.size, entry.compressed, entry.header_offset})
    if (large(value)) put64(extra, value);
  const bool zip64 = entry.zip64_header || !extra.empty();
  // The same test as in the loop above, so each marker has its value in the extra field.
  const auto field32 = [this](uint64_t value) {
    return large(value) ? kSizeInZip64 : static_cast<uint32_t>(value);
  };
  std::string out;
  put32(out, kCentralHeaderSignature);
  put16(out, kMadeOnUnix | kVersionZip64);
  put16(out, zip64 ? kVersionZip64 : kVersionPlain);
  put16(out, kUtf8Names);
  put16(out, kDeflated);
  put16(out, dos_time_);
  put16(out, dos_date_);
  put32(out, entry.crc);
  put32(out, field32(entry.compressed));
  put32(out, field32(entry.size));
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, static_cast<uint16_t>(extra.empty() ? 0 : kExtraFieldHeader + extra.size()));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // The upper half of the external attributes is the Unix mode, to be read so because the made-by
  // field says Unix.
  put32(out, kRegularFileMode << 16);
  put32(out, field32(entry.header_offset));
  out += entry.name;
  if (!extra.empty()) {
    put16(out, kZip64ExtraId);
    put16(out, static_cast<uint16_t>(extra.size()));
    out += extra;
  }
  return out;
}

std::string ZipContainer::end_records(uint64_t directory_offset, uint64_t directory_size) const {
  const uint64_t count = entries_.size();
  // 65535 entries already need the ZIP64 records, as that count is the marker itself; 65534 still
  // fit the plain one.
  const bool zip64 = count >= kCountInZip64 || large(directory_offset) || large(directory_size);
  std::string out;
  if (zip64) {
    const uint64_t zip64_end_offset = directory_offset + directory_size;
    put32(out, kZip64EndSignature);
    put64(out, kZip64EndRecordSize);
    put16(out, kMadeOnUnix | kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, 0);  // this disk
    put32(out, 0);  // the directory's disk
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);
    put64(out, zip64_end_offset);
    put32(out, 1);  // disks
  }
  const uint16_t count16 = count >= kCountInZip64 ? kCountInZip64 : static_cast<uint16_t>(count);
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, count16);
  put16(out, count16);
  put32(out, large(directory_size) ? kSizeInZip64 : static_cast<uint32_t>(directory_size));
  put32(out, large(directory_offset) ? kSizeInZip64 : static_cast<uint32_t>(directory_offset));
  put16(out, 0);  // comment
  return out;
}

void ZipContainer::put(std::string_view bytes) {
  // Flushing first keeps the order: a piece too large for the buffer is then written with nothing
  // older still held.
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  const uint64_t start = offset_;
  offset_ += bytes.size();
  if (bytes.size() >= kBufferBytes) return write_through(start, bytes);
  buffer_.append(bytes);
}

void ZipContainer::flush() {
  if (buffer_.empty()) return;
  // offset_ counts the buffered bytes too, so the buffer belongs its own length before it.
  write_through(offset_ - buffer_.size(), buffer_);
  buffer_.clear();
}

// With offset_ at 1000 and 200 bytes held, a patch ending at 800 goes straight out, while one
// ending at 801 flushes first.
void ZipContainer::write_at(uint64_t offset, std::string_view bytes) {
  // Bytes still in the buffer go out first, so that a patch lands on them.
  if (!buffer_.empty() && offset + bytes.size() > offset_ - buffer_.size()) flush();
  write_through(offset, bytes);
}

void ZipContainer::write_through(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    // May take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = ENOSPC;  // a regular file that takes nothing is full
    if (done <= 0) fail("write");
    bytes.remove_prefix(static_cast<size_t>(done));
    offset += static_cast<uint64_t>(done);
  }
}

}  // namespace qad::tool
