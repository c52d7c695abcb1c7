// Deterministic records of a realistic mix, for samples and benchmarks: short
// and long texts (some longer than one 128-byte chunk), counts, amounts,
// dates and times, with some values left empty.
#ifndef QAD_WRITER_CLI_RECORD_GENERATOR_H
#define QAD_WRITER_CLI_RECORD_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qad_writer.h"

namespace qad::writer::cli {

enum class Shape { kShortText, kLongText, kCode, kCount, kDecimal, kAmount, kDate, kTime };

struct Column {
  Field field;
  Shape shape;
};

// A repeating set of eight columns, numbered from the second round on.
std::vector<Column> generated_columns(size_t count);
std::vector<Field> fields_of(const std::vector<Column>& columns);

class RecordGenerator {
 public:
  RecordGenerator(std::vector<Column> columns, uint64_t seed);

  // The next record; valid until the next call. A record of many fields has
  // its texts shortened, from the last on, to fit one record block.
  const std::vector<std::string>& next();

 private:
  uint64_t random();
  uint64_t below(uint64_t bound);
  void digits(std::string& out, size_t count);
  void words(std::string& out, size_t length);
  void fill(Shape shape, std::string& out);
  void fit_in_block();

  std::vector<Column> columns_;
  std::vector<std::string> record_;
  uint64_t state_;
};

}  // namespace qad::writer::cli

#endif  // QAD_WRITER_CLI_RECORD_GENERATOR_H
