// Small databases built with the writer, and helpers to find blocks in them.
#ifndef QAD_TEST_FIXTURES_H
#define QAD_TEST_FIXTURES_H

#include <algorithm>
#include <string>
#include <vector>

#include "qad_format.h"
#include "qad_writer.h"
#include "recorder.h"

namespace qad::test {

using writer::Block;
using writer::Database;
using writer::Field;

// Three fields of different kinds and two records.
inline Database small_database(int version) {
  Database db;
  db.version = version;
  db.fields = {Field::text("NAME"), Field::number("AMOUNT", 2, true), Field::date("WHEN")};
  // Values follow the order of db.fields. Bob's AMOUNT is left empty, and the two dates use
  // different separators.
  db.records = {{"Ann", "1234.5", "1995/03/05"}, {"Bob", "", "2004-11-23"}};
  return db;
}

// The payload is taken by value and moved in, so a temporary passed here is not copied again.
inline Block make_block(uint8_t block_class, uint8_t kind, std::vector<uint8_t> payload = {}) {
  Block b;
  b.block_class = block_class;
  b.kind = kind;
  b.payload = std::move(payload);
  return b;
}

// Gives the first match only: for kinds 1, 5, 5 a search for 5 gives 1. When no block matches, the
// result is blocks.size(), so check it before using it as an index.
inline size_t index_of_kind(const std::vector<Block> &blocks, uint8_t kind) {
  return static_cast<size_t>(
      std::find_if(blocks.begin(), blocks.end(), [&](const Block &b) { return b.kind == kind; }) -
      blocks.begin());
}

inline std::vector<std::string> column_names(const testhost::Recorder &recorder) {
  std::vector<std::string> names;
  for (const ColumnDef &c : recorder.columns) names.emplace_back(c.name);
  return names;
}

}  // namespace qad::test

#endif
