#include "database_rows.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

#include "out_columns.h"
#include "sql_text.h"
#include "tool_error.h"
#include "typed_value.h"

namespace qad::sqlite {
namespace {

// Threads that read runs ahead, at most: more gain little once SQLite's
// own thread is the slower one.
constexpr unsigned kMostThreads = 8;
// What a column declared INTEGER or REAL makes of a number stored in it, as
// SQLite's column affinity does in the file the sqlite format writes: an
// integer in a REAL column is a real, a real without a fraction in an
// INTEGER column (within its range) an integer.
void apply_affinity(Cell& cell, const tool::OutColumn& column) {
  constexpr double kIntegerRange = 9223372036854775808.0;  // 2^63
  const bool integer_column = column.kind() == host::ColumnKind::Integer;
  if (!integer_column && cell.kind == CellKind::Integer) {
    cell.kind = CellKind::Real;
    cell.real = static_cast<double>(cell.integer);
  } else if (integer_column && cell.kind == CellKind::Real && cell.real == std::trunc(cell.real) &&
             cell.real >= -kIntegerRange && cell.real < kIntegerRange) {
    cell.kind = CellKind::Integer;
    cell.integer = static_cast<int64_t>(cell.real);
  }
}

void set_cell(Cell& cell, const tool::OutColumn& column, host::Value& value) {
  if (!value) {
    cell.kind = CellKind::Null;
    return;
  }
  if (tool::is_typed_number(column)) {
    const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(*value));
    if (typed.kind == host::ValueKind::Integer || typed.kind == host::ValueKind::Real) {
      cell.kind = typed.kind == host::ValueKind::Integer ? CellKind::Integer : CellKind::Real;
      cell.integer = typed.integer;
      cell.real = typed.real;
      apply_affinity(cell, column);
      return;
    }
  }
  cell.kind = CellKind::Text;
  cell.text.swap(*value);
}

}  // namespace

std::string error_text(const std::string& path, const std::exception& error) {
  if (dynamic_cast<const RowsError*>(&error) || dynamic_cast<const SettingError*>(&error))
    return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "qad: " + path + ": out of memory";
  return "qad: " + path + ": " + error.what();
}

DatabaseRows::DatabaseRows(std::unique_ptr<OpenedFile> file)
    : file_(std::move(file)), decoder_(std::make_unique<tool::Decoder>(file_->encoding())) {}

DatabaseRows::~DatabaseRows() = default;

std::unique_ptr<OpenedFile> DatabaseRows::release() {
  ahead_.reset();  // its workers read the file's runs
  again_.reset();
  return std::move(file_);
}

// The file's own document is left to the probe: every reading opens its own,
// so that a file kept for the next query is read from its start again.
host::Document& DatabaseRows::document() {
  if (!again_) again_ = file_->database().open_again();
  return again_->document();
}

std::vector<std::string> DatabaseRows::declared_types() const {
  std::vector<std::string> types;
  for (const tool::OutColumn& column : columns())
    types.push_back(tool::column_type(column, tool::Dialect::Sqlite));
  return types;
}

void DatabaseRows::decode(host::Row& values, CellRow& row, tool::Decoder& decoder) const {
  // A column the query does not read is left NULL: neither decoded nor typed.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] && used(i)) decoder.to_utf8_in_place(*values[i]);
  file_->database().plain_finish().apply(values);
  const std::vector<tool::OutColumn>& columns = file_->columns();
  row.resize(columns.size());
  host::Value missing;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!used(i)) {
      row[i].kind = CellKind::Null;
      continue;
    }
    set_cell(row[i], columns[i], i < values.size() ? values[i] : missing);
  }
}

void DatabaseRows::use_only(std::vector<bool> used) { used_ = std::move(used); }

bool DatabaseRows::read_batch(RowBatch& batch, size_t most) {
  if (!ahead_started_) {
    ahead_started_ = true;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), kMostThreads);
    if (file_->database().probe().runs.size() > 1 && threads > 1)
      ahead_ = std::make_unique<RunsAhead>(
          file_->database(), decoder_->encoding(),
          [this](host::Row& values, CellRow& row, tool::Decoder& decoder) {
            decode(values, row, decoder);
          },
          threads);
  }
  if (ahead_ && read_ahead(batch)) return true;
  return !read_in_runs_ && read_on(batch, most);
}

// The next run read ahead; false when the runs are done, or from a run that
// does not read apart on, which is read on here.
bool DatabaseRows::read_ahead(RowBatch& batch) {
  RunsAhead::Run run;
  run.rows.swap(batch.rows);  // handed back to be filled again
  while (ahead_->next(run)) {
    if (!run.apart) {
      ahead_.reset();
      skip_to(run.first_record);
      return false;
    }
    rows_read_ = run.first_record + run.count;
    if (run.count == 0) continue;
    batch.rows.swap(run.rows);
    batch.count = run.count;
    batch.first_number = run.first_record + 1;
    return true;
  }
  ahead_.reset();
  read_in_runs_ = true;
  batch.count = 0;
  return false;
}

// Reads the main document up to the record numbered record + 1.
void DatabaseRows::skip_to(uint64_t record) {
  uint64_t skipped = 0;
  if (record > 0) document().read_rows([&](host::Row&) { return ++skipped < record; });
  rows_read_ = skipped;
}

bool DatabaseRows::read_on(RowBatch& batch, size_t most) {
  batch.count = 0;
  batch.first_number = rows_read_ + 1;
  if (most == 0 || document().finished()) return false;
  if (batch.rows.size() < most) batch.rows.resize(most);
  document().read_rows([&](host::Row& values) {
    decode(values, batch.rows[batch.count], *decoder_);
    return ++batch.count < most;
  });
  rows_read_ += batch.count;
  return batch.count > 0;
}

bool DatabaseRows::read_record(uint64_t number, CellRow& row) {
  const std::vector<uint32_t>& positions = file_->record_positions();
  if (number == 0 || number > positions.size()) return false;
  return document().read_record(positions[number - 1], [&](host::Row& values) {
    decode(values, row, *decoder_);
    return false;
  });
}

}  // namespace qad::sqlite
