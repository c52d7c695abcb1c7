/*
 * Sets the bounds for copying a database from a stream and words the result for the user.
 * database_stream_limits hands may_begin_database to the copy as its wanted callback, so the check
 * runs on the output file partway through, once the stream goes on past kFirstLook. After the
 * copy, copy_problem turns the outcome into a message.
 */
#include "stream_look.h"

#include <sys/statvfs.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "block_file.h"
#include "byte_window.h"
#include "file_layout.h"

namespace qad::tool {
namespace {

// The room the copy leaves on out's disk: a twentieth of it, at most a GiB.
uint64_t room_kept_free(int out) {
  struct statvfs disk {};
  // A keep_free of 0 makes the copy skip its room check, so a disk that cannot be queried does not
  // block copying.
  if (fstatvfs(out, &disk) != 0) return 0;
  return room_to_keep(uint64_t{disk.f_blocks} * disk.f_frsize);
}

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

bool may_begin_database(int fd) {
  try {
    // On Linux, opening this path gives a new file description with its own offset, so reading
    // here does not move the position the copy writes at through fd.
    const host::BlockFilePtr file = host::open_file("/proc/self/fd/" + std::to_string(fd));
    host::ByteWindow in(file.get());
    const host::FileLayout layout = host::read_layout(in);
    // One plausible chain block or one found record is enough, even where the layout as a whole is
    // no database.
    return layout.is_database() || layout.chain_plausible + layout.found_records > 0;
  } catch (const std::runtime_error&) {
    // An error while looking is no verdict on the bytes, so the copy goes on.
    return true;
  }
}

CopyLimits database_stream_limits(int out, uint64_t most) {
  CopyLimits limits;
  limits.most = most;
  limits.first_look = kFirstLook;
  limits.wanted = may_begin_database;
  limits.keep_free = room_kept_free(out);
  return limits;
}

std::string copy_problem(const StreamCopy& copy, uint64_t most, const std::string& temp_dir) {
  switch (copy.outcome) {
    case StreamCopy::Outcome::Copied: return {};
    case StreamCopy::Outcome::TooLong:
      return "longer than " + std::to_string(most) +
             " bytes, more than a database can hold (its chain ends at 4 GiB); copying stopped "
             "there: give the database file itself";
    case StreamCopy::Outcome::NotWanted:
      return "not a database: its first " + mib(kFirstLook) +
             " hold no block a database is made of; reading stopped there (for a damaged "
             "database, give qad recover the file itself)";
    case StreamCopy::Outcome::NoRoom:
      return "copying stopped after " + std::to_string(copy.bytes) + " bytes: " + temp_dir +
             " is nearly full; give the database file itself, or set TMPDIR to a roomier place";
    case StreamCopy::Outcome::ReadFailed:
      return std::string("cannot read: ") + std::strerror(copy.errno_value);
    case StreamCopy::Outcome::WriteFailed:
      return "cannot copy into " + temp_dir + ": " + std::strerror(copy.errno_value);
  }
  return {};
}

}  // namespace qad::tool
