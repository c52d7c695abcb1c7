/*
 * The slot functions installed by the constructor turn a byte vector into a BlockFile: each finds
 * its object from the pointer it is given, counts the call, applies any failure asked for, then
 * works on data and pos. Results are 0 for success and -1 for failure. Opens are answered through
 * on_open, on the parent named in the record or on the object last chosen with serve_opens().
 */
#include "memory_block_file.h"

#include <cstring>

namespace qad::testhost {
namespace {

// The cast holds only because slots is the first member of MemoryBlockFile.
MemoryBlockFile *self_of(BlockFile *bf) { return reinterpret_cast<MemoryBlockFile *>(bf); }

bool nth(int count, int at) { return at != 0 && count == at; }

int32_t mem_close(BlockFile *bf) {
  ++self_of(bf)->calls.close;
  return 0;
}

int32_t mem_read(BlockFile *bf, void *dst, uint32_t size, uint32_t *count) {
  MemoryBlockFile *self = self_of(bf);
  ++self->calls.read;
  // The call is counted before this test, so fail_read_at = 1 fails the very first read. A failed
  // read leaves pos alone.
  if (nth(self->calls.read, self->fail_read_at) ||
      (self->fail_read_from != 0 && self->calls.read >= self->fail_read_from)) {
    *count = 0;
    return -1;
  }
  // A seek may leave pos past the end; the read then delivers 0 bytes and still succeeds.
  const uint32_t available =
      self->pos < self->data.size() ? static_cast<uint32_t>(self->data.size()) - self->pos : 0;
  uint32_t n = size < available ? size : available;
  // With 10 bytes, pos 6, size 8 and max_read 3, 4 bytes are available, 3 are delivered and pos
  // becomes 9.
  if (n > self->max_read) n = self->max_read;
  if (n) std::memcpy(dst, self->data.data() + self->pos, n);
  self->pos += n;
  *count = n;
  return 0;
}

int32_t mem_seek(BlockFile *bf, int32_t origin, int32_t offset) {
  MemoryBlockFile *self = self_of(bf);
  ++self->calls.seek;
  if (nth(self->calls.seek, self->fail_seek_at)) return -1;
  const int64_t from = origin == VW_SEEK_END   ? static_cast<int64_t>(self->data.size())
                       : origin == VW_SEEK_CUR ? self->pos
                                               : 0;
  // The sum is taken in 64 bits so that a target before the start shows as negative instead of
  // wrapping.
  const int64_t target = from + offset;
  if (target < 0) return -1;
  self->pos = static_cast<uint32_t>(target);
  return 0;
}

int32_t mem_tell(BlockFile *bf, uint32_t *pos) {
  MemoryBlockFile *self = self_of(bf);
  ++self->calls.tell;
  if (nth(self->calls.tell, self->fail_tell_at)) return -1;
  *pos = self->pos;
  return 0;
}

// open receives no object of its own: kind 9 names its parent in the
// BaseNameRecord, kind 1 goes to the object that serve_opens() chose.
thread_local MemoryBlockFile *current_opener = nullptr;

int32_t mem_open(BlockFile **out, int32_t kind, const void *name_or_record, int32_t) {
  MemoryBlockFile *self = current_opener;
  std::string name;
  if (kind == VW_OPEN_BY_BASENAME) {
    const auto *record = static_cast<const BaseNameRecord *>(name_or_record);
    self = self_of(record->parent);
    name = record->name;
  } else {
    name = static_cast<const char *>(name_or_record);
  }
  if (!self) return -1;
  ++self->calls.open;
  // Requests are noted before they are answered, so refused ones are listed too.
  self->open_requests.emplace_back(kind, name);
  BlockFile *opened = self->on_open ? self->on_open(kind, name) : nullptr;
  if (!opened) return -1;
  *out = opened;
  return 0;
}

}  // namespace

MemoryBlockFile::MemoryBlockFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  slots.close = mem_close;
  slots.read = mem_read;
  slots.unused2 = nullptr;
  slots.seek = mem_seek;
  slots.tell = mem_tell;
  slots.unused5 = nullptr;
  slots.open = mem_open;
}

MemoryBlockFile::~MemoryBlockFile() {
  // Without this, a later open of kind 1 on this thread would go to a destroyed object.
  if (current_opener == this) current_opener = nullptr;
}

void MemoryBlockFile::serve_opens() { current_opener = this; }

}  // namespace qad::testhost
