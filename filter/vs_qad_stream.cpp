// The buffered character stream over the host's BlockFile, and the thin
// wrappers over the BlockFile's routines.
#include <cstdlib>
#include <cstring>

#include "qad_proc.h"

namespace {

constexpr uint32_t kLowWord = 0xFFFF;

int32_t failed_if(int32_t result) { return result != 0 ? VW_RESULT_FAILED : VW_RESULT_OK; }

// Past the end the counter keeps falling so that the position reported grows
// with each take; near the 16-bit floor the overshoot moves into base.
void fold_overshoot(CharFile *file) {
  if (file->count >= qad::kCountFloor) return;
  file->base += static_cast<uint32_t>(-static_cast<int32_t>(file->count));
  file->count = 0;
}

// The base name is what follows the last '\\', '/' or ':'.
const char *base_name_of(const char *name) {
  const char *base = name;
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

// A CharFile at position 0 of block_file with nothing read yet.
void reset_char_file(CharFile *file, BlockFile *block_file) {
  file->count = 0;
  file->valid = 0;
  file->base = 0;
  file->cursor = file->buffer;
  file->block_file = block_file;
}

// The routines the stream calls: a BlockFile without them cannot be read.
bool has_stream_slots(const BlockFile *block_file) {
  return block_file && block_file->read && block_file->seek && block_file->tell;
}

}  // namespace

// The QadProc lets go of the CharFile of its VwLocalUp: freed when already
// given back, else freed by its own VwLocalDown.
void release_local_chars(QadProc *proc) {
  CharFile *file = proc->local_chars;
  proc->local_chars = nullptr;
  if (!file) return;
  if (file->block_file)
    file->owner = nullptr;
  else
    std::free(file);
}

int refill_window(CharFile *file) {
  file->base += file->valid;
  BlockFile *bf = file->block_file;
  if (!bf) return -1;
  uint32_t pos = 0;
  // A window the BlockFile cannot be sought to is not read: the bytes it
  // stands on belong to another place.
  const bool placed = (bf->tell(bf, &pos) == 0 && pos == file->base) ||
                      bf->seek(bf, VW_SEEK_SET, static_cast<int32_t>(file->base)) == 0;
  uint32_t got = 0;
  if (!placed || bf->read(bf, file->buffer, qad::kStreamBufferSize, &got) != 0) got = 0;
  file->valid = got > qad::kStreamBufferSize ? qad::kStreamBufferSize : got;
  if (file->valid == 0) {
    fold_overshoot(file);
    return -1;
  }
  file->count = static_cast<int16_t>(file->valid - 1);
  file->cursor = file->buffer + 1;
  return file->buffer[0];
}

uint32_t tell_of(QadProc *proc) { return VwCharTell(proc->file); }

extern "C" {

CharFile *VwBlockToChar(BlockFile *block_file) {
  if (!block_file) return nullptr;
  auto *file = static_cast<CharFile *>(std::malloc(sizeof(CharFile)));
  if (!file) return nullptr;
  reset_char_file(file, block_file);
  file->owner = nullptr;
  return file;
}

// A CharFile of VwLocalUp is kept, given back, until its QadProc is freed.
BlockFile *VwCharToBlock(CharFile *file) {
  if (!file) return nullptr;
  BlockFile *bf = file->block_file;
  file->block_file = nullptr;
  if (!file->owner) std::free(file);
  return bf;
}

// One QadProc reads one document at a time: a second VwLocalUp while its
// CharFile is in use is refused. One given back is taken up again rather than
// freed, so that a handle the host still holds never points at freed memory
// while the QadProc lives.
void VwLocalUp(BlockFile *block_file, CharFile **charfile_out, QadProc *proc) {
  if (!charfile_out) return;
  *charfile_out = nullptr;
  if (!proc || !has_stream_slots(block_file)) return;
  CharFile *file = proc->local_chars;
  if (file && file->block_file) return;
  if (!file) file = VwBlockToChar(block_file);
  if (!file) return;
  reset_char_file(file, block_file);
  file->owner = proc;
  proc->local_chars = file;
  for (int slot = 0; slot < SO_SLOT_COUNT; ++slot) set_so_slot(proc, slot, dummy_routine());
  *charfile_out = file;
}

void VwLocalDown(CharFile *file, BlockFile **blockfile_out, intptr_t) {
  BlockFile *given_back = file && file->block_file ? VwCharToBlock(file) : nullptr;
  if (blockfile_out) *blockfile_out = given_back;
}

uint32_t VwCharTell(CharFile *file) {
  return file->base + file->valid - static_cast<uint32_t>(static_cast<int32_t>(file->count));
}

int32_t VwCharSeek(CharFile *file, int32_t offset, int origin) {
  if (!file->block_file) return VW_RESULT_FAILED;
  uint32_t target = static_cast<uint32_t>(offset);
  const int16_t origin16 = static_cast<int16_t>(origin);
  if (origin16 == VW_SEEK_CUR) {
    target += VwCharTell(file);
  } else if (origin16 == VW_SEEK_END) {
    BlockFile *bf = file->block_file;
    uint32_t end = 0;
    if (bf->seek(bf, VW_SEEK_END, offset) != 0 || bf->tell(bf, &end) != 0) return VW_RESULT_FAILED;
    target = end;
  }
  if (seek_in_window(file, target)) return VW_RESULT_OK;
  file->valid = 0;
  file->count = 0;
  BlockFile *bf = file->block_file;
  const int32_t result = bf->seek(bf, VW_SEEK_SET, static_cast<int32_t>(target));
  file->base = target;
  return failed_if(result);
}

int32_t VwBlockRead(BlockFile *block_file, void *dst, unsigned int size, uint16_t *count) {
  uint32_t got = 0;
  const int32_t result = block_file->read(block_file, dst, size & kLowWord, &got);
  *count = static_cast<uint16_t>(got & kLowWord);
  return failed_if(result);
}

int32_t VwBlockSeek(BlockFile *block_file, int32_t offset, int origin) {
  return failed_if(block_file->seek(block_file, static_cast<int16_t>(origin), offset));
}

int32_t VwBlockTell(BlockFile *block_file) {
  uint32_t pos = 0;
  if (block_file->tell(block_file, &pos) != 0) return -1;
  return static_cast<int32_t>(pos);
}

int32_t VwBlockClose(BlockFile *block_file) {
  block_file->close(block_file);
  return VW_RESULT_OK;
}

void *VwBlockOpen(BlockFile *block_file, const char *name, int) {
  if (name[0] == '\0') return VW_OPEN_FAILED;
  BlockFile *opened = nullptr;
  if (block_file->open(&opened, VW_OPEN_BY_NAME, name, 1) == 0 && opened) return opened;
  const char *base = base_name_of(name);
  const size_t length = std::strlen(base);
  // A base name that does not fit the record's name field is refused.
  if (length >= VW_BASE_NAME_SIZE) return VW_OPEN_FAILED;
  BaseNameRecord record{};
  record.parent = block_file;
  std::memcpy(record.name, base, length + 1);
  opened = nullptr;
  if (block_file->open(&opened, VW_OPEN_BY_BASENAME, &record, 1) == 0 && opened) return opened;
  return VW_OPEN_FAILED;
}

void *VwCharBlockOpen(CharFile *file, const char *name, int flag) {
  void *opened = VwBlockOpen(file->block_file, name, static_cast<int16_t>(flag));
  if (opened == VW_OPEN_FAILED) return VW_OPEN_FAILED;
  auto *block_file = static_cast<BlockFile *>(opened);
  CharFile *wrapped = VwBlockToChar(block_file);
  if (!wrapped) {
    // Nobody else holds the new BlockFile: close it rather than leak it.
    VwBlockClose(block_file);
    return VW_OPEN_FAILED;
  }
  return wrapped;
}

int32_t VwCharBlockClose(CharFile *file) {
  VwBlockClose(VwCharToBlock(file));
  return VW_RESULT_OK;
}

int32_t VwStreamTell(CharFile *file, QadProc *proc) {
  if (!file || !file->block_file || !proc) return VW_RESULT_FAILED;
  proc->tell_pos = VwCharTell(file);
  return VW_RESULT_OK;
}

int32_t VwStreamSeek(CharFile *file, QadProc *proc) {
  if (!file || !file->block_file || !proc) return VW_RESULT_FAILED;
  return static_cast<int16_t>(VwCharSeek(file, static_cast<int32_t>(proc->tell_pos), VW_SEEK_SET));
}

}  // extern "C"
