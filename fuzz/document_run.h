// One document read through the routine table, in the order a host keeps:
// alloc, LocalUp over a MemoryBlockFile, register, open, section, read to the
// end (stopping early where the plan says), come back to a saved point and
// read on again, read single records again by their break positions, then
// LocalDown and free. Every output call goes through a CheckingHost, and what
// a second reading of the same part gives must equal the first. A plan that
// keeps some fields reads the document twice, once with the filter told and
// once with the host alone leaving the others out: both must see the same.
#ifndef QAD_FUZZ_DOCUMENT_RUN_H
#define QAD_FUZZ_DOCUMENT_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checking_host.h"

namespace qad::fuzz {

// How the host drives the document.
struct HostPlan {
  uint32_t stop_every = 0;  // answer nonzero to every n-th record break; 0: read in one go
  uint32_t max_read = 0;    // the BlockFile delivers at most this many bytes a read; 0: all
  uint32_t rereads = 0;     // records read again by position, spread over the document
  bool section_twice = false;
  bool end_break_zero = false;
  bool restore = false;  // save at the first early stop, read on, then restore and read on again
  int fail_read_at = 0;  // the BlockFile fails this read (1-based); 0: none
  int fail_seek_at = 0;  // and this seek
  // Nonzero: only some fields are read, field i when bit i % 8 is set; the
  // fields kept must read as a host that reads them all sees them.
  uint8_t keep_pattern = 0;

  // The filter never reads the bytes before the chain start, so a fuzzer's
  // input carries the host's choices there; a file from the writer has zeros
  // there and is read in the plainest way.
  static HostPlan from_prefix(const uint8_t *data, size_t size);
};

struct RunResult {
  int32_t open_result = 0;
  uint64_t digest = 0;  // every output call, in order
  int columns = 0;
  size_t records = 0;
  int stream_reads = 0;                // calls of VwStreamRead until the end break
  std::vector<RecordSeen> first_pass;  // the records read before any coming back
  std::string problem;                 // the first broken promise; empty when all held
};

RunResult run_document(const std::vector<uint8_t> &bytes, const HostPlan &plan);

}  // namespace qad::fuzz

#endif  // QAD_FUZZ_DOCUMENT_RUN_H
