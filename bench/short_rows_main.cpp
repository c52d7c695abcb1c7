// Writes a database of seven short columns (a name, a count, an amount, a
// date, a time, a decimal and a code), values made by the writer's record
// generator: rows as narrow as the ones spreadsheets and SQL shells export.
//
//   qad_short_rows RECORDS SEED OUT.qad
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "qad_format.h"
#include "qad_writer.h"
#include "record_generator.h"

namespace {

namespace w = qad::writer;
using w::cli::Column;
using w::cli::Shape;

std::vector<Column> short_columns() {
  return {
      {w::Field::text("Name"), Shape::kShortText},
      {w::Field::number("Quantity", 0, true), Shape::kCount},
      {w::Field::money("Price", true), Shape::kAmount},
      {w::Field::date("Born"), Shape::kDate},
      {w::Field::time("Start"), Shape::kTime},
      {w::Field::number("Ratio", qad::format::kDecimalsAsStored, false), Shape::kDecimal},
      {w::Field::text2("Code"), Shape::kCode},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " RECORDS SEED OUT.qad\n";
    return 1;
  }
  const uint64_t records = std::strtoull(argv[1], nullptr, 10);
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const std::vector<Column> columns = short_columns();
  w::Database header;
  header.fields = w::cli::fields_of(columns);
  w::cli::RecordGenerator generator(columns, seed);
  w::StreamWriter writer(argv[3], header);
  for (uint64_t i = 0; i < records; ++i) writer.add_record(generator.next());
  if (!writer.finish()) {
    std::cerr << argv[3] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
