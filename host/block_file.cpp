#include "block_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace qad::host {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;

// What a read_ahead view reads of inner at a time.
constexpr uint32_t kReadAhead = 64 * 1024;

// The BlockFile slots come first: the filter sees a BlockFile*.
struct FileBlockFile {
  BlockFile slots;
  int fd = -1;
  std::string path;
  uint32_t pos = 0;
  // The size when opened: a read at or past it is answered without a system
  // call, so a file of tiny blocks that runs on past its end costs nothing.
  uint32_t size = 0;
  std::optional<ReadFailure> failure;  // the first read refused
};

struct OverlayBlockFile {
  BlockFile slots;
  BlockFile* inner = nullptr;
  std::vector<BytePatch> patches;  // of one position each, sorted by position
  std::vector<BytePatch> runs;     // of several, sorted by position, apart
  uint32_t pos = 0;
};

struct SpliceBlockFile {
  BlockFile slots;
  BlockFile* inner = nullptr;
  uint32_t head_end = 0;
  uint32_t cut = 0;                // bytes cut out after the head
  uint32_t tail_end = kWholeTail;  // inner position where what is shown ends
  uint32_t pos = 0;
};

// Inner's bytes from ahead_pos on, ahead_count of them, held for the reads
// that follow.
struct ReadAheadBlockFile {
  BlockFile slots;
  BlockFile* inner = nullptr;
  std::vector<uint8_t> ahead = std::vector<uint8_t>(kReadAhead);
  uint32_t ahead_pos = 0;
  uint32_t ahead_count = 0;
  uint32_t pos = 0;
};

// Bytes of its own, then every byte of inner.
struct PrefixBlockFile {
  BlockFile slots;
  BlockFile* inner = nullptr;
  BlockFilePtr owned;  // inner, when the view closes it
  std::vector<uint8_t> head;
  uint32_t pos = 0;
};

int32_t file_close(BlockFile* bf);
int32_t overlay_close(BlockFile* bf);
int32_t splice_close(BlockFile* bf);
int32_t prefix_close(BlockFile* bf);
int32_t ahead_close(BlockFile* bf);

FileBlockFile* as_file(BlockFile* bf) {
  return bf && bf->close == file_close ? reinterpret_cast<FileBlockFile*>(bf) : nullptr;
}
const FileBlockFile* as_file(const BlockFile* bf) { return as_file(const_cast<BlockFile*>(bf)); }
OverlayBlockFile* as_overlay(BlockFile* bf) {
  return bf && bf->close == overlay_close ? reinterpret_cast<OverlayBlockFile*>(bf) : nullptr;
}

SpliceBlockFile* as_splice(BlockFile* bf) {
  return bf && bf->close == splice_close ? reinterpret_cast<SpliceBlockFile*>(bf) : nullptr;
}

ReadAheadBlockFile* as_ahead(BlockFile* bf) {
  return bf && bf->close == ahead_close ? reinterpret_cast<ReadAheadBlockFile*>(bf) : nullptr;
}

PrefixBlockFile* as_prefix(BlockFile* bf) {
  return bf && bf->close == prefix_close ? reinterpret_cast<PrefixBlockFile*>(bf) : nullptr;
}

// The file that overlays, splices and prefixes (or a chain of them) read from.
FileBlockFile* file_behind(BlockFile* bf) {
  for (;;) {
    if (OverlayBlockFile* o = as_overlay(bf))
      bf = o->inner;
    else if (SpliceBlockFile* v = as_splice(bf))
      bf = v->inner;
    else if (PrefixBlockFile* p = as_prefix(bf))
      bf = p->inner;
    else if (ReadAheadBlockFile* a = as_ahead(bf))
      bf = a->inner;
    else
      return as_file(bf);
  }
}

// New position for a seek, or false when it would be negative or not fit.
// An absolute position is a 32-bit unsigned offset passed in the signed
// argument, so a seek to 2 GiB and beyond goes where it says.
bool seek_target(uint32_t pos, uint32_t size, int32_t origin, int32_t offset, uint32_t* out) {
  if (origin == VW_SEEK_SET) {
    *out = static_cast<uint32_t>(offset);
    return true;
  }
  int64_t from = 0;
  if (origin == VW_SEEK_CUR) from = pos;
  if (origin == VW_SEEK_END) from = size;
  const int64_t target = from + offset;
  if (target < 0 || target > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(target);
  return true;
}

// A seek of a view over inner, whose position is *pos: to its end, the
// view's size is what view_size makes of inner's.
template <typename ViewSize>
int32_t seek_view(BlockFile* inner, uint32_t* pos, int32_t origin, int32_t offset,
                  ViewSize view_size) {
  uint32_t size = 0;
  if (origin == VW_SEEK_END) {
    uint32_t inner_size = 0;
    if (inner->seek(inner, VW_SEEK_END, 0) != kOk || inner->tell(inner, &inner_size) != kOk)
      return kFailed;
    size = view_size(inner_size);
  }
  return seek_target(*pos, size, origin, offset, pos) ? kOk : kFailed;
}

uint32_t file_size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  return st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
}

int32_t file_close(BlockFile* bf) {
  FileBlockFile* self = as_file(bf);
  if (self->fd >= 0) ::close(self->fd);
  delete self;
  return kOk;
}

int32_t file_read(BlockFile* bf, void* dst, uint32_t size, uint32_t* count) {
  FileBlockFile* self = as_file(bf);
  if (self->pos >= self->size || size == 0) {
    *count = 0;
    return kOk;
  }
  // A file may go on past the last position a 32-bit offset names: a read
  // stops there, so the position never wraps round to the start.
  size = std::min(size, self->size - self->pos);
  ssize_t n;
  do {
    n = ::pread(self->fd, dst, size, self->pos);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (!self->failure) self->failure = ReadFailure{self->pos, errno};
    *count = 0;
    return kFailed;
  }
  self->pos += static_cast<uint32_t>(n);
  *count = static_cast<uint32_t>(n);
  return kOk;
}

int32_t file_seek(BlockFile* bf, int32_t origin, int32_t offset) {
  FileBlockFile* self = as_file(bf);
  return seek_target(self->pos, self->size, origin, offset, &self->pos) ? kOk : kFailed;
}

int32_t file_tell(BlockFile* bf, uint32_t* pos) {
  *pos = as_file(bf)->pos;
  return kOk;
}

FileBlockFile* new_file(const std::string& path, int* error);

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A base name must name a file in the parent's directory, nothing above it.
bool is_plain_base_name(const char* name, size_t length) {
  const std::string_view view(name, length);
  return !view.empty() && view != "." && view != ".." && view.find('/') == std::string_view::npos;
}

int32_t file_open(BlockFile** out, int32_t kind, const void* name_or_record, int32_t) {
  std::string path;
  if (kind == VW_OPEN_BY_NAME) {
    path = static_cast<const char*>(name_or_record);
  } else if (kind == VW_OPEN_BY_BASENAME) {
    const auto* record = static_cast<const BaseNameRecord*>(name_or_record);
    const FileBlockFile* parent = file_behind(record->parent);
    const size_t length = strnlen(record->name, VW_BASE_NAME_SIZE);
    if (!parent || length == VW_BASE_NAME_SIZE || !is_plain_base_name(record->name, length))
      return kFailed;
    path = directory_of(parent->path) + "/" + std::string(record->name, length);
  } else {
    return kFailed;
  }
  int error = 0;
  FileBlockFile* opened = path.empty() ? nullptr : new_file(path, &error);
  if (!opened) return kFailed;
  *out = &opened->slots;
  return kOk;
}

FileBlockFile* new_file(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  auto* self = new FileBlockFile;
  self->slots = BlockFile{file_close, file_read, nullptr, file_seek, file_tell, nullptr, file_open};
  self->fd = fd;
  self->path = path;
  self->size = file_size(fd);
  return self;
}

int32_t overlay_close(BlockFile* bf) {
  delete as_overlay(bf);
  return kOk;
}

uint64_t last_of(const BytePatch& run) { return run.pos + uint64_t{run.step} * (run.count - 1); }

void apply_runs(const OverlayBlockFile* self, uint32_t from, uint8_t* bytes, uint32_t count) {
  const uint64_t end = uint64_t{from} + count;
  auto run = std::lower_bound(self->runs.begin(), self->runs.end(), from,
                              [](const BytePatch& r, uint32_t pos) { return last_of(r) < pos; });
  for (; run != self->runs.end() && run->pos < end; ++run) {
    // The first of the run's positions at or after from.
    uint64_t index = from > run->pos ? (from - run->pos + run->step - 1) / run->step : 0;
    for (uint64_t at = run->pos + index * run->step; index < run->count && at < end;
         ++index, at += run->step)
      bytes[at - from] = run->value;
  }
}

void apply_patches(const OverlayBlockFile* self, uint32_t from, uint8_t* bytes, uint32_t count) {
  apply_runs(self, from, bytes, count);
  const auto first =
      std::lower_bound(self->patches.begin(), self->patches.end(), from,
                       [](const BytePatch& patch, uint32_t pos) { return patch.pos < pos; });
  for (auto it = first; it != self->patches.end() && it->pos - from < count; ++it)
    bytes[it->pos - from] = it->value;
}

int32_t overlay_read(BlockFile* bf, void* dst, uint32_t size, uint32_t* count) {
  OverlayBlockFile* self = as_overlay(bf);
  BlockFile* inner = self->inner;
  if (inner->seek(inner, VW_SEEK_SET, static_cast<int32_t>(self->pos)) != kOk ||
      inner->read(inner, dst, size, count) != kOk)
    return kFailed;
  apply_patches(self, self->pos, static_cast<uint8_t*>(dst), *count);
  self->pos += *count;
  return kOk;
}

int32_t overlay_seek(BlockFile* bf, int32_t origin, int32_t offset) {
  OverlayBlockFile* self = as_overlay(bf);
  return seek_view(self->inner, &self->pos, origin, offset, [](uint32_t size) { return size; });
}

int32_t overlay_tell(BlockFile* bf, uint32_t* pos) {
  *pos = as_overlay(bf)->pos;
  return kOk;
}

int32_t splice_close(BlockFile* bf) {
  delete as_splice(bf);
  return kOk;
}

// Reads size bytes of inner from its position pos on into dst.
int32_t read_inner_at(BlockFile* inner, uint32_t pos, uint8_t* dst, uint32_t size,
                      uint32_t* count) {
  *count = 0;
  if (inner->seek(inner, VW_SEEK_SET, static_cast<int32_t>(pos)) != kOk) return kFailed;
  return inner->read(inner, dst, size, count);
}

int32_t splice_read(BlockFile* bf, void* dst, uint32_t size, uint32_t* count) {
  SpliceBlockFile* self = as_splice(bf);
  auto* bytes = static_cast<uint8_t*>(dst);
  uint32_t got = 0;
  *count = 0;
  if (self->pos < self->head_end) {
    const uint32_t wanted = std::min(size, self->head_end - self->pos);
    if (read_inner_at(self->inner, self->pos, bytes, wanted, &got) != kOk) return kFailed;
    self->pos += got;
    *count = got;
    if (got < wanted || got == size) return kOk;
  }
  // The read goes on, or starts, in the tail, up to the last position a
  // 32-bit offset names.
  const uint64_t real = static_cast<uint64_t>(self->pos) + self->cut;
  if (real >= self->tail_end || real >= UINT32_MAX) return kOk;
  const uint32_t wanted = std::min<uint64_t>(size - *count, self->tail_end - real);
  if (read_inner_at(self->inner, static_cast<uint32_t>(real), bytes + *count, wanted, &got) != kOk)
    return kFailed;
  self->pos += got;
  *count += got;
  return kOk;
}

int32_t prefix_close(BlockFile* bf) {
  delete as_prefix(bf);
  return kOk;
}

int32_t prefix_read(BlockFile* bf, void* dst, uint32_t size, uint32_t* count) {
  PrefixBlockFile* self = as_prefix(bf);
  auto* bytes = static_cast<uint8_t*>(dst);
  const auto head_size = static_cast<uint32_t>(self->head.size());
  *count = 0;
  if (self->pos < head_size) {
    *count = std::min(size, head_size - self->pos);
    std::memcpy(bytes, self->head.data() + self->pos, *count);
    self->pos += *count;
    if (*count == size) return kOk;
  }
  // The view ends where a 32-bit position ends: inner's bytes that would
  // lie past it are not shown, and the position never wraps.
  const uint32_t wanted = std::min(size - *count, UINT32_MAX - self->pos);
  uint32_t got = 0;
  if (read_inner_at(self->inner, self->pos - head_size, bytes + *count, wanted, &got) != kOk)
    return kFailed;
  self->pos += got;
  *count += got;
  return kOk;
}

int32_t prefix_seek(BlockFile* bf, int32_t origin, int32_t offset) {
  PrefixBlockFile* self = as_prefix(bf);
  const uint64_t head_size = self->head.size();
  return seek_view(self->inner, &self->pos, origin, offset, [head_size](uint32_t size) {
    return static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, size + head_size));
  });
}

int32_t prefix_tell(BlockFile* bf, uint32_t* pos) {
  *pos = as_prefix(bf)->pos;
  return kOk;
}

int32_t ahead_close(BlockFile* bf) {
  delete as_ahead(bf);
  return kOk;
}

bool holds(const ReadAheadBlockFile* self, uint32_t size) {
  return self->pos >= self->ahead_pos &&
         uint64_t{self->pos} + size <= uint64_t{self->ahead_pos} + self->ahead_count;
}

int32_t ahead_read(BlockFile* bf, void* dst, uint32_t size, uint32_t* count) {
  ReadAheadBlockFile* self = as_ahead(bf);
  if (size >= kReadAhead) {
    if (read_inner_at(self->inner, self->pos, static_cast<uint8_t*>(dst), size, count) != kOk)
      return kFailed;
    self->pos += *count;
    return kOk;
  }
  *count = 0;
  if (!holds(self, size)) {
    uint32_t got = 0;
    const int32_t result =
        read_inner_at(self->inner, self->pos, self->ahead.data(), kReadAhead, &got);
    self->ahead_pos = self->pos;
    self->ahead_count = result == kOk ? got : 0;
    if (result != kOk) return kFailed;
  }
  const uint32_t from = self->pos - self->ahead_pos;
  *count = std::min(size, self->ahead_count - from);
  std::memcpy(dst, self->ahead.data() + from, *count);
  self->pos += *count;
  return kOk;
}

int32_t ahead_seek(BlockFile* bf, int32_t origin, int32_t offset) {
  ReadAheadBlockFile* self = as_ahead(bf);
  return seek_view(self->inner, &self->pos, origin, offset, [](uint32_t size) { return size; });
}

int32_t ahead_tell(BlockFile* bf, uint32_t* pos) {
  *pos = as_ahead(bf)->pos;
  return kOk;
}

int32_t splice_seek(BlockFile* bf, int32_t origin, int32_t offset) {
  SpliceBlockFile* self = as_splice(bf);
  return seek_view(self->inner, &self->pos, origin, offset, [self](uint32_t size) {
    size = std::min(size, self->tail_end);
    return size > self->cut ? size - self->cut : 0;
  });
}

int32_t splice_tell(BlockFile* bf, uint32_t* pos) {
  *pos = as_splice(bf)->pos;
  return kOk;
}

}  // namespace

void BlockFileCloser::operator()(BlockFile* file) const {
  if (file) file->close(file);
}

BlockFilePtr open_file(const std::string& path) {
  int error = 0;
  FileBlockFile* file = new_file(path, &error);
  if (!file) throw std::system_error(error, std::generic_category(), path);
  return BlockFilePtr(&file->slots);
}

BlockFilePtr another_reader(const BlockFile* file) {
  const FileBlockFile* self = as_file(file);
  if (!self) return nullptr;
  auto other = std::make_unique<FileBlockFile>();
  other->fd = ::fcntl(self->fd, F_DUPFD_CLOEXEC, 0);
  if (other->fd < 0) return nullptr;
  other->slots = self->slots;
  other->path = self->path;
  other->size = self->size;
  return BlockFilePtr(&other.release()->slots);
}

std::string path_of(const BlockFile* file) {
  const FileBlockFile* self = as_file(file);
  return self ? self->path : std::string();
}

std::optional<ReadFailure> read_failure(BlockFile* file) {
  const FileBlockFile* self = file_behind(file);
  return self ? self->failure : std::nullopt;
}

std::string read_failure_text(const ReadFailure& failure) {
  return "cannot read at byte " + std::to_string(failure.pos) + ": " +
         (failure.error ? std::generic_category().message(failure.error) : "the read failed");
}

uint32_t size_of(BlockFile* file) {
  uint32_t size = 0;
  if (file->seek(file, VW_SEEK_END, 0) != kOk || file->tell(file, &size) != kOk ||
      file->seek(file, VW_SEEK_SET, 0) != kOk)
    throw std::runtime_error("cannot find the size of the file");
  return size;
}

namespace {

// Splits the patches of several positions from the single ones; a run that
// meets the one before it is shown as single patches, so runs stay apart.
void sort_patches(std::vector<BytePatch> patches, OverlayBlockFile& self) {
  const auto by_pos = [](const BytePatch& a, const BytePatch& b) { return a.pos < b.pos; };
  std::sort(patches.begin(), patches.end(), by_pos);
  for (const BytePatch& patch : patches) {
    const bool apart = self.runs.empty() || last_of(self.runs.back()) < patch.pos;
    if (patch.count > 1 && patch.step > 0 && apart) {
      self.runs.push_back(patch);
      continue;
    }
    const uint32_t count = patch.step > 0 ? patch.count : std::min<uint32_t>(patch.count, 1);
    for (uint64_t i = 0, at = patch.pos; i < count && at <= UINT32_MAX; ++i, at += patch.step)
      self.patches.push_back({static_cast<uint32_t>(at), patch.value});
  }
  std::sort(self.patches.begin(), self.patches.end(), by_pos);
}

}  // namespace

BlockFilePtr read_ahead(BlockFile* inner) {
  auto owned = std::make_unique<ReadAheadBlockFile>();
  // As for an overlay, kind 9 finds the real file behind the view.
  owned->slots =
      BlockFile{ahead_close, ahead_read, nullptr, ahead_seek, ahead_tell, nullptr, file_open};
  owned->inner = inner;
  return BlockFilePtr(&owned.release()->slots);
}

BlockFilePtr overlay(BlockFile* inner, std::vector<BytePatch> patches) {
  auto owned = std::make_unique<OverlayBlockFile>();
  sort_patches(std::move(patches), *owned);
  OverlayBlockFile* self = owned.release();
  // Kind-1 opens need no object; kind 9 finds the real file behind the overlay.
  self->slots = BlockFile{overlay_close, overlay_read, nullptr,  overlay_seek,
                          overlay_tell,  nullptr,      file_open};
  self->inner = inner;
  return BlockFilePtr(&self->slots);
}

BlockFilePtr prefixed(std::vector<uint8_t> head, BlockFile* inner) {
  auto* self = new PrefixBlockFile;
  self->slots =
      BlockFile{prefix_close, prefix_read, nullptr, prefix_seek, prefix_tell, nullptr, file_open};
  self->inner = inner;
  self->head = std::move(head);
  return BlockFilePtr(&self->slots);
}

BlockFilePtr prefixed(std::vector<uint8_t> head, BlockFilePtr inner) {
  BlockFilePtr view = prefixed(std::move(head), inner.get());
  as_prefix(view.get())->owned = std::move(inner);
  return view;
}

BlockFilePtr splice(BlockFile* inner, uint32_t head_end, uint32_t tail_from) {
  auto* self = new SpliceBlockFile;
  self->slots =
      BlockFile{splice_close, splice_read, nullptr, splice_seek, splice_tell, nullptr, file_open};
  self->inner = inner;
  self->head_end = head_end;
  self->cut = tail_from - head_end;
  return BlockFilePtr(&self->slots);
}

void end_splice_at(BlockFile* spliced, uint32_t tail_end) {
  if (SpliceBlockFile* self = as_splice(spliced)) self->tail_end = tail_end;
}

}  // namespace qad::host
