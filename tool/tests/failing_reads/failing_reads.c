// Preloaded into qad by the tests of reads that fail, as a disk that cannot
// give some of a file's bytes. Two ways, by the variable set:
// QAD_FAIL_READS_FROM=N: a read at or after byte N succeeds while such reads
// go forward and fails with EIO from the first that goes back, as a disk
// that answers a first reading and not a second one.
// QAD_FAIL_READS_AT=N: every read that covers byte N fails with EIO, as a
// disk with one bad place (see covers_bad_byte for the reads it answers).
// Other reads are untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static off_t last_read = -1;
static int failing = 0;

// The byte a variable names; -1 when it is not set.
static off_t byte_named(const char* variable) {
  const char* value = getenv(variable);
  return value ? (off_t)strtoll(value, NULL, 10) : -1;
}

static int fails_going_back(off_t offset) {
  const off_t from = byte_named("QAD_FAIL_READS_FROM");
  if (from < 0 || offset < from) return 0;
  if (offset <= last_read) failing = 1;
  last_read = offset;
  return failing;
}

static int bad_byte_reads = 0;

// QAD_FAIL_READS_ANSWERED=K with QAD_FAIL_READS_AT: the first K reads that
// cover the byte are answered, as a place that goes bad while it is read.
static int covers_bad_byte(off_t offset, size_t count) {
  const off_t bad = byte_named("QAD_FAIL_READS_AT");
  if (bad < 0 || count == 0 || offset > bad || bad - offset >= (off_t)count) return 0;
  const off_t answered = byte_named("QAD_FAIL_READS_ANSWERED");
  return bad_byte_reads++ >= answered;
}

static ssize_t read_or_fail(const char* name, int fd, void* buf, size_t count, off_t offset) {
  if (covers_bad_byte(offset, count) || fails_going_back(offset)) {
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
