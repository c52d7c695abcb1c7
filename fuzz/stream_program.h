// The input of fuzz_stream: a header that sizes the file and chooses how its
// BlockFile misbehaves, the file's bytes, then one operation after another,
// each an op byte and its arguments (little-endian).
#ifndef QAD_FUZZ_STREAM_PROGRAM_H
#define QAD_FUZZ_STREAM_PROGRAM_H

#include <cstddef>
#include <cstdint>

namespace qad::fuzz::stream_program {

// Header bytes; the fail bytes give the 1-based call that fails, 0 for none.
enum HeaderByte : size_t {
  kSizeLow,
  kSizeHigh,
  kMaxRead,  // largest count one read delivers; 0: no limit
  kFailReadAt,
  kFailSeekAt,
  kFailTellAt,
  kFailReadFrom,  // every read from this call on fails
  kHeaderBytes
};

enum Op : uint8_t {
  kTake,         // 1 byte: 1 to 256 takes
  kTakeLong,     // 2 bytes: 1 to 65536 takes, through refills and far past the end
  kSeekSet,      // 4 bytes: any 32-bit position
  kSeekNear,     // 2 bytes: a position from 0 to 65535, mostly inside the file
  kSeekCur,      // 2 bytes: a signed 16-bit step
  kSeekEnd,      // 2 bytes: a signed 16-bit offset from the end
  kTell,         // none
  kSaveAndBack,  // 1 byte: tell into the save data, that many takes, then seek back
  kOpCount
};

}  // namespace qad::fuzz::stream_program

#endif  // QAD_FUZZ_STREAM_PROGRAM_H
