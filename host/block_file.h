// BlockFile objects over real files, the I/O objects a host hands the filter.
//
// A file BlockFile reads with pread at its own position; a read at or past
// the size the file had when opened is answered without a system call, and an
// absolute seek takes its offset as an unsigned 32-bit position (so 2 GiB and
// beyond are reached). Its open slot serves
// kind 1 (a file name as given) and kind 9 (a base name looked up in the
// directory of the parent file). An overlay BlockFile reads through another
// BlockFile and shows chosen bytes in place of the stored ones, so the filter
// can be shown different display settings without touching the file.
#ifndef QAD_HOST_BLOCK_FILE_H
#define QAD_HOST_BLOCK_FILE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vwqad.h"

namespace qad::host {

// Releases a BlockFile through its own close slot.
struct BlockFileCloser {
  void operator()(BlockFile* file) const;
};
using BlockFilePtr = std::unique_ptr<BlockFile, BlockFileCloser>;

// Opens a file for reading; throws std::system_error naming the path.
BlockFilePtr open_file(const std::string& path);

// A file BlockFile of its own on the same open file as file, showing the same
// bytes, for another thread to read at once; null for other BlockFiles or when
// the system gives no descriptor.
BlockFilePtr another_reader(const BlockFile* file);

// The path a file BlockFile was opened with; empty for other BlockFiles.
std::string path_of(const BlockFile* file);

// A read the system refused: where it was to start in the file, and the
// system's reason (an errno value; 0 when it gave none).
struct ReadFailure {
  uint32_t pos = 0;
  int error = 0;
};

// The first read a file BlockFile had refused, or the file below views of
// this header over one; none when every read was answered, or for other
// BlockFiles. Whoever reads through the filter, which takes a refused read
// for the end of the data, asks this to tell the two apart.
std::optional<ReadFailure> read_failure(BlockFile* file);

// "cannot read at byte N: <the system's reason>".
std::string read_failure_text(const ReadFailure& failure);

// What to do of a file that cannot be read through, after that text.
inline constexpr char kUnreadableAdvice[] =
    "; copy what can be read of the file to a sound disk and read the copy";

// Size of the data behind any BlockFile (seek to the end, tell); the
// position is put back to the start. Throws std::runtime_error on failure.
uint32_t size_of(BlockFile* file);

// value at pos, or with count > 1 at pos, pos + step, ... (count positions).
struct BytePatch {
  uint32_t pos;
  uint8_t value;
  uint32_t step = 0;
  uint32_t count = 1;
};

// Reads through inner, which must outlive the overlay, showing each patch's
// byte at its positions; where patches meet, one of single position wins.
BlockFilePtr overlay(BlockFile* inner, std::vector<BytePatch> patches);

// Reads through inner, which must outlive the view, showing its first
// head_end bytes followed by its bytes from tail_from on (tail_from >=
// head_end): the part between is cut out. Block lengths are distances, so the
// chain goes on from the last block of the head to the block at tail_from.
BlockFilePtr splice(BlockFile* inner, uint32_t head_end, uint32_t tail_from);

// Ends what a splice shows at tail_end, a position of inner in the tail: the
// view then ends there as a file would. kWholeTail shows the whole tail again.
inline constexpr uint32_t kWholeTail = UINT32_MAX;
void end_splice_at(BlockFile* spliced, uint32_t tail_end);

// Reads through inner, which must outlive the view, serving each read
// smaller than 64 KB from one read of 64 KB ahead: a reader that walks a
// file in small windows (the filter's are 2 KB) makes one call of inner a
// 64 KB rather than one a window, at the cost of up to 64 KB read past
// where it stops. For a reader that reads on to the end of what it reads.
BlockFilePtr read_ahead(BlockFile* inner);

// Shows head, then every byte of inner (which must outlive the view): a
// byte at pos of inner is at head.size() + pos of the view.
BlockFilePtr prefixed(std::vector<uint8_t> head, BlockFile* inner);
// The same over a view of its own, closed with the prefixed view.
BlockFilePtr prefixed(std::vector<uint8_t> head, BlockFilePtr inner);

}  // namespace qad::host

#endif  // QAD_HOST_BLOCK_FILE_H
