// A BlockFile over a byte buffer for tests: counts its calls, can deliver
// reads in short pieces and can be told to fail a chosen call.
#ifndef QAD_MEMORY_BLOCK_FILE_H
#define QAD_MEMORY_BLOCK_FILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vwqad.h"

namespace qad::testhost {

struct MemoryBlockFile {
  BlockFile slots;  // must stay first: the filter sees a BlockFile*

  std::vector<uint8_t> data;
  uint32_t pos = 0;
  uint32_t max_read = UINT32_MAX;  // largest count one read delivers

  struct Counts {
    int read = 0, seek = 0, tell = 0, close = 0, open = 0;
  } calls;
  // Fail the nth call (1-based) of read/seek/tell; 0: never. fail_*_from fails every
  // call from the nth on.
  int fail_read_at = 0, fail_seek_at = 0, fail_tell_at = 0;
  int fail_read_from = 0;

  // open: the names asked for, and what to answer (nullptr: fail).
  std::vector<std::pair<int32_t, std::string>> open_requests;
  std::function<BlockFile *(int32_t kind, const std::string &name)> on_open;

  explicit MemoryBlockFile(std::vector<uint8_t> bytes = {});
  ~MemoryBlockFile();
  MemoryBlockFile(const MemoryBlockFile &) = delete;
  MemoryBlockFile &operator=(const MemoryBlockFile &) = delete;

  BlockFile *block_file() { return &slots; }
  // Makes this object answer open calls of kind 1 on this thread.
  void serve_opens();
  int total_calls() const { return calls.read + calls.seek + calls.tell; }
};

}  // namespace qad::testhost

#endif
