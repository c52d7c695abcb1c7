#include "sqlite_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace qad::tool {
namespace {

// A system of files for SQLite that serves a database named
// kNamePrefix + a descriptor from that descriptor, and hands every other
// file (a temporary one for a sort) to the default one.
constexpr char kVfsName[] = "qad-descriptor";
constexpr std::string_view kNamePrefix = "/qad-descriptor/";

// The write-back of each stretch this long past the last one is started as
// soon as it is written, so that the flush before the file is put in place
// has little left to do.
constexpr sqlite3_int64 kWriteBackStep = 8 << 20;

struct DescriptorFile {
  sqlite3_file base;
  int fd;
  sqlite3_int64 written_end;   // the end of the furthest byte written
  sqlite3_int64 written_back;  // the end of the write-back asked for
};

DescriptorFile& descriptor_file(sqlite3_file* file) {
  return *reinterpret_cast<DescriptorFile*>(file);
}

int descriptor_of(sqlite3_file* file) { return descriptor_file(file).fd; }

// Only a request: whatever it fails at, the flush at the end does again and
// reports. Pages written again below it are left to that flush.
void write_back_past(DescriptorFile& file, sqlite3_int64 end) {
  file.written_end = std::max(file.written_end, end);
  if (file.written_end - file.written_back < kWriteBackStep) return;
  const int saved = errno;
  ::sync_file_range(file.fd, static_cast<off_t>(file.written_back),
                    static_cast<off_t>(file.written_end - file.written_back),
                    SYNC_FILE_RANGE_WRITE);
  file.written_back = file.written_end;
  errno = saved;
}

// The descriptor a name gives; -1 for a name of another file (the journal
// SQLite may look for beside a database, any file of the default system).
int descriptor_named(const char* name) {
  if (name == nullptr) return -1;
  const std::string_view text(name);
  if (text.substr(0, kNamePrefix.size()) != kNamePrefix) return -1;
  const std::string_view number = text.substr(kNamePrefix.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  return error == std::errc() && end == number.data() + number.size() ? fd : -1;
}

// The descriptor is the caller's to close.
int close_file(sqlite3_file*) { return SQLITE_OK; }

int read_file(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  auto* bytes = static_cast<char*>(out);
  const auto wanted = static_cast<size_t>(amount);
  size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(descriptor_of(file), bytes + done, wanted - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SQLITE_IOERR_READ;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (done == wanted) return SQLITE_OK;
  // SQLite wants the bytes past the end as zeros.
  std::memset(bytes + done, 0, wanted - done);
  return SQLITE_IOERR_SHORT_READ;
}

int write_file(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
  const auto* bytes = static_cast<const char*>(in);
  const auto wanted = static_cast<size_t>(amount);
  size_t done = 0;
  while (done < wanted) {
    const ssize_t put = ::pwrite(descriptor_of(file), bytes + done, wanted - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0 || (put < 0 && (errno == ENOSPC || errno == EDQUOT))) return SQLITE_FULL;
    if (put < 0) return SQLITE_IOERR_WRITE;
    done += static_cast<size_t>(put);
  }
  write_back_past(descriptor_file(file), offset + amount);
  return SQLITE_OK;
}

int truncate_file(sqlite3_file* file, sqlite3_int64 size) {
  return ::ftruncate(descriptor_of(file), static_cast<off_t>(size)) == 0 ? SQLITE_OK
                                                                         : SQLITE_IOERR_TRUNCATE;
}

int sync_file(sqlite3_file* file, int) {
  return ::fsync(descriptor_of(file)) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  struct stat st {};
  if (::fstat(descriptor_of(file), &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}

int lock_file(sqlite3_file*, int) { return SQLITE_OK; }

int check_reserved_lock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

int file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }

// SQLite's own default for a sector.
int sector_size(sqlite3_file*) { return 0; }

int device_characteristics(sqlite3_file*) { return 0; }

// Version 1: no shared memory (no WAL) and no mapping.
constexpr sqlite3_io_methods kDescriptorMethods = {
    .iVersion = 1,
    .xClose = close_file,
    .xRead = read_file,
    .xWrite = write_file,
    .xTruncate = truncate_file,
    .xSync = sync_file,
    .xFileSize = file_size,
    .xLock = lock_file,
    .xUnlock = lock_file,
    .xCheckReservedLock = check_reserved_lock,
    .xFileControl = file_control,
    .xSectorSize = sector_size,
    .xDeviceCharacteristics = device_characteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

sqlite3_vfs* default_vfs() {
  static sqlite3_vfs* const found = sqlite3_vfs_find(nullptr);
  return found;
}

int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  const int fd = descriptor_named(name);
  if (fd < 0) return default_vfs()->xOpen(default_vfs(), name, file, flags, out_flags);
  DescriptorFile& opened = descriptor_file(file);
  opened.fd = fd;
  opened.written_end = 0;
  opened.written_back = 0;
  file->pMethods = &kDescriptorMethods;
  if (out_flags) *out_flags = flags;
  return SQLITE_OK;
}

int delete_file(sqlite3_vfs*, const char* name, int sync_directory) {
  // Nothing lies beside a descriptor.
  if (std::string_view(name).substr(0, kNamePrefix.size()) == kNamePrefix) return SQLITE_OK;
  return default_vfs()->xDelete(default_vfs(), name, sync_directory);
}

int access_file(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (std::string_view(name).substr(0, kNamePrefix.size()) == kNamePrefix) {
    *result = descriptor_named(name) >= 0;
    return SQLITE_OK;
  }
  return default_vfs()->xAccess(default_vfs(), name, flags, result);
}

// A descriptor's name is taken as it is: the default system would follow
// the links of /proc and end at the file's name.
int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (descriptor_named(name) < 0)
    return default_vfs()->xFullPathname(default_vfs(), name, size, out);
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

// The default system with the files of descriptors besides, registered
// once and never made the default.
sqlite3_vfs* descriptor_vfs() {
  static sqlite3_vfs* const vfs = [] {
    static sqlite3_vfs made = *default_vfs();
    made.szOsFile = std::max(made.szOsFile, static_cast<int>(sizeof(DescriptorFile)));
    made.zName = kVfsName;
    made.pNext = nullptr;
    made.xOpen = open_file;
    made.xDelete = delete_file;
    made.xAccess = access_file;
    made.xFullPathname = full_pathname;
    sqlite3_vfs_register(&made, 0);
    return &made;
  }();
  return vfs;
}

}  // namespace

int open_sqlite_on_descriptor(int fd, sqlite3** db) {
  const std::string name = std::string(kNamePrefix) + std::to_string(fd);
  return sqlite3_open_v2(name.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                         descriptor_vfs()->zName);
}

}  // namespace qad::tool
