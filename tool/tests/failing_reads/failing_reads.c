// Preloaded into qad by the tests of reads that fail: a read of the file at
// or after the byte QAD_FAIL_READS_FROM names succeeds while such reads go
// forward and fails with EIO from the first that goes back, as a disk that
// answers a first reading and not a second one. Other reads are untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static off_t last_read = -1;
static int failing = 0;

static int fails(off_t offset) {
  const char* from = getenv("QAD_FAIL_READS_FROM");
  if (!from || offset < (off_t)strtoll(from, NULL, 10)) return 0;
  if (offset <= last_read) failing = 1;
  last_read = offset;
  return failing;
}

static ssize_t read_or_fail(const char* name, int fd, void* buf, size_t count, off_t offset) {
  if (fails(offset)) {
    errno = EIO;
    return -1;
  }
  const pread_fn next = (pread_fn)dlsym(RTLD_NEXT, name);
  return next(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return read_or_fail("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return read_or_fail("pread64", fd, buf, count, offset);
}
