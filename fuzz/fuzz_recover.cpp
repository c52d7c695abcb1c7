// libFuzzer target: the layout that doctor shows and recover reads, of any
// bytes. Every walk and scan must end, and what it promises must hold: a
// record it would recover is a plausible one that lies within the file, each
// block is listed once, in file order, and counted by its kind, a record too
// short for its table is never among those recovered, and the head alone
// gives the whole walk's structure whenever it holds all of it. A broken
// promise aborts, so that the fuzzer keeps the input (as does a listing that
// finds other blocks than the walk before it: the bytes here never change).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "file_layout.h"
#include "memory_block_file.h"

namespace {

void fail(const std::string& problem) {
  std::fprintf(stderr, "fuzz_recover: %s\n", problem.c_str());
  std::abort();
}

void check(const qad::host::FileLayout& layout, qad::host::ByteWindow& in) {
  uint64_t previous = 0;
  bool first = true;
  uint64_t found = 0;
  std::map<uint8_t, uint64_t> kinds;
  for (const qad::host::LayoutBlock& block : layout.blocks) {
    const qad::format::BlockHeader& h = block.header;
    ++kinds[h.kind];
    if (!first && h.pos <= previous) fail("blocks not in file order, or one listed twice");
    first = false;
    previous = h.pos;
    if (block.in_chain) continue;
    ++found;
    if (h.used_end() > layout.file_size) fail("a found record runs past the end");
    const uint8_t* bytes = in.span(h.pos, qad::format::min_record_used(*layout.fields));
    if (!bytes || qad::format::check_record(h, bytes, qad::format::min_record_used(*layout.fields),
                                            *layout.fields) != qad::format::RecordFault::None)
      fail("a found record is not plausible");
  }
  if (found != layout.found_records) fail("found records miscounted");
  if (kinds != layout.blocks_by_kind) fail("the blocks by kind are not those listed");
  if (layout.chain_plausible > layout.chain_records) fail("more readable records than records");
}

// The head alone (the walk up to the first record) must give the structure
// of the whole walk whenever it holds all of it: planning trusts it.
void check_head(const qad::host::FileLayout& whole, qad::host::ByteWindow& in) {
  qad::host::LayoutOptions options;
  options.head_only = true;
  const qad::host::FileLayout head = qad::host::read_layout(in, options);
  if (head.chain_records > 1) fail("the head walked past the first record");
  const qad::host::Structure& h = head.chain;
  const qad::host::Structure& w = whole.chain;
  const std::optional<uint32_t>& head_names = head.v4 ? h.names_v4 : h.names_v3;
  if (!h.version || !h.descriptors || !h.settings || !head_names) return;
  if (h.version != w.version || h.descriptors != w.descriptors || h.settings != w.settings ||
      head_names != (whole.v4 ? w.names_v4 : w.names_v3) || head.v4 != whole.v4 ||
      h.descriptors_used != w.descriptors_used || h.settings_used != w.settings_used ||
      head.first_record != whole.first_record)
    fail("the head's structure differs from the whole file's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qad::testhost::MemoryBlockFile file(std::vector<uint8_t>(data, data + size));
  qad::host::ByteWindow in(file.block_file());
  qad::host::LayoutOptions options;
  options.list_blocks = true;
  const qad::host::FileLayout layout = qad::host::read_layout(in, options);
  check(layout, in);
  check_head(layout, in);
  return 0;
}
