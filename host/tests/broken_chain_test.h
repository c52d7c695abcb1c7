// Writer-made databases whose block chain breaks, and the rows a document
// reads: shared by the tests of recovery and of opening a database.
#ifndef QAD_HOST_TESTS_BROKEN_CHAIN_TEST_H
#define QAD_HOST_TESTS_BROKEN_CHAIN_TEST_H

#include <cstdint>
#include <vector>

#include "document.h"
#include "qad_blocks.h"
#include "qad_writer.h"

namespace qad::host {

constexpr uint8_t kForeignKind = 0x33;  // a kind the filter reads nothing in

// A foreign block of length 0 after the first `records_in_chain` records:
// the chain ends there, the filter opens the file, the other records follow
// it whole.
inline writer::Image chain_broken(const writer::Database& db, int records_in_chain) {
  std::vector<writer::Block> blocks = writer::build_blocks(db);
  auto at = blocks.begin();
  for (int records = 0; records < records_in_chain; ++at)
    if (at->kind == format::kKindRecord) ++records;
  writer::Block junk;
  junk.kind = kForeignKind;
  junk.payload.assign(40, 0x5A);
  junk.length = 0;
  blocks.insert(at, junk);
  return writer::serialize(blocks);
}

inline std::vector<Row> all_rows(Document& document) {
  std::vector<Row> rows;
  document.read_rows([&](Row& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

}  // namespace qad::host

#endif
