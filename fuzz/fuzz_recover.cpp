// libFuzzer target: the layout that doctor shows and recover reads, of any
// bytes. Every walk and scan must end, and what it promises must hold: a
// record it would recover is a plausible one that lies within the file, each
// block is listed once and in file order, and a record too short for its
// table is never among those recovered. A broken promise aborts, so that the
// fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_layout.h"
#include "memory_block_file.h"

namespace {

namespace f = qad::format;

void fail(const std::string& problem) {
  std::fprintf(stderr, "fuzz_recover: %s\n", problem.c_str());
  std::abort();
}

void check(const qad::host::FileLayout& layout, qad::host::ByteWindow& in) {
  uint64_t previous = 0;
  bool first = true;
  uint64_t found = 0;
  for (const qad::host::LayoutBlock& block : layout.blocks) {
    const f::BlockHeader& h = block.header;
    if (!first && h.pos <= previous) fail("blocks not in file order, or one listed twice");
    first = false;
    previous = h.pos;
    if (block.in_chain) continue;
    ++found;
    if (h.used_end() > layout.file_size) fail("a found record runs past the end");
    const uint8_t* bytes = in.span(h.pos, f::min_record_used(*layout.fields));
    if (!bytes || f::check_record(h, bytes, f::min_record_used(*layout.fields), *layout.fields) !=
                      f::RecordFault::None)
      fail("a found record is not plausible");
  }
  if (found != layout.found_records) fail("found records miscounted");
  if (layout.chain_plausible > layout.chain_records) fail("more readable records than records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qad::testhost::MemoryBlockFile file(std::vector<uint8_t>(data, data + size));
  qad::host::ByteWindow in(file.block_file());
  qad::host::LayoutOptions options;
  options.list_blocks = true;
  const qad::host::FileLayout layout = qad::host::read_layout(in, options);
  check(layout, in);
  return 0;
}
