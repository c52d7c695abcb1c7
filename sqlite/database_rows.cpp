#include "database_rows.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "out_columns.h"
#include "sql_text.h"
#include "tool_error.h"
#include "typed_value.h"
#include "usable_cpus.h"

namespace qad::sqlite {
namespace {

// Threads that read runs ahead, at most (one a CPU below that): a worker
// takes about ten times as long over a short row as SQLite's thread takes
// to sum it, and more than that many gain nothing once SQLite's own thread
// is the slower one.
constexpr unsigned kMostThreads = 16;

// What a column declared INTEGER or REAL makes of a number stored in it, as
// SQLite's column affinity does in the file the sqlite format writes: an
// integer in a REAL column is a real, a real without a fraction in an
// INTEGER column (within its range) an integer.
void apply_affinity(Cell& cell, const tool::OutColumn& column) {
  constexpr double kIntegerRange = 9223372036854775808.0;  // 2^63
  const bool integer_column = column.kind() == host::ColumnKind::Integer;
  if (!integer_column && cell.kind == CellKind::Integer) {
    cell.kind = CellKind::Real;
    cell.real = static_cast<double>(cell.integer);  // read before the union is written
  } else if (integer_column && cell.kind == CellKind::Real && cell.real == std::trunc(cell.real) &&
             cell.real >= -kIntegerRange && cell.real < kIntegerRange) {
    cell.kind = CellKind::Integer;
    cell.integer = static_cast<int64_t>(cell.real);
  }
}

void set_cell(CellRows& rows, Cell& cell, const tool::OutColumn& column, const host::Value& value) {
  if (!value) return;
  if (tool::is_typed_number(column)) {
    const host::TypedValue typed = host::typed_value(column.field_type, std::string_view(*value));
    if (typed.kind == host::ValueKind::Integer || typed.kind == host::ValueKind::Real) {
      if (typed.kind == host::ValueKind::Integer) {
        cell.kind = CellKind::Integer;
        cell.integer = typed.integer;
      } else {
        cell.kind = CellKind::Real;
        cell.real = typed.real;
      }
      apply_affinity(cell, column);
      return;
    }
  }
  rows.set_text(cell, *value);
}

}  // namespace

std::string error_text(const std::string& path, const std::exception& error) {
  if (dynamic_cast<const RowsError*>(&error) || dynamic_cast<const SettingError*>(&error))
    return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "qad: " + path + ": out of memory";
  return "qad: " + path + ": " + error.what();
}

DatabaseRows::DatabaseRows(std::unique_ptr<OpenedFile> file)
    : file_(std::move(file)), decoder_(std::make_unique<tool::Decoder>(file_->encoding())) {
  use_only({});
}

DatabaseRows::~DatabaseRows() = default;

std::unique_ptr<OpenedFile> DatabaseRows::release() {
  ahead_.reset();  // its workers read the file's runs
  again_.reset();
  return std::move(file_);
}

// The file's own document stays unread: every reading opens the file again,
// so that a file kept for the next query is read from its start.
host::Document& DatabaseRows::document() {
  if (!again_) {
    again_ = file_->database().open_again();
    again_->document().fill_only(read_mask_);
  }
  return again_->document();
}

std::vector<std::string> DatabaseRows::declared_types() const {
  std::vector<std::string> types;
  for (const tool::OutColumn& column : columns())
    types.push_back(tool::column_type(column, tool::Dialect::Sqlite));
  return types;
}

void DatabaseRows::decode(host::Row& values, CellRows& rows, tool::Decoder& decoder) const {
  // A column the query does not read is neither decoded nor typed.
  for (const size_t column : read_)
    if (column < values.size() && values[column]) decoder.to_utf8_in_place(*values[column]);
  file_->database().plain_finish().apply(values, read_mask_);
  const std::vector<tool::OutColumn>& columns = file_->columns();
  Cell* row = rows.add_row();
  for (size_t slot = 0; slot < read_.size(); ++slot) {
    const size_t column = read_[slot];
    if (column < values.size()) set_cell(rows, row[slot], columns[column], values[column]);
  }
}

void DatabaseRows::use_only(const std::vector<bool>& used) {
  read_mask_ = used;
  read_.clear();
  slots_.assign(columns().size(), kNotRead);
  for (size_t column = 0; column < slots_.size(); ++column) {
    if (column < used.size() && !used[column]) continue;
    slots_[column] = read_.size();
    read_.push_back(column);
  }
}

bool DatabaseRows::read_batch(RowBatch& batch, size_t most) {
  if (!ahead_started_) {
    ahead_started_ = true;
    const unsigned threads = std::min(host::usable_cpus(), kMostThreads);
    const std::vector<host::RecordRun>& runs = file_->database().probe().runs;
    if (runs.size() > 1 && threads > 1)
      ahead_ = std::make_unique<host::ParallelRuns<CellRows>>(
          file_->database(), runs, threads,
          [this, encoding = decoder_->encoding()](size_t) { return run_reader(encoding); });
  }
  if (ahead_ && read_ahead(batch)) return true;
  return !read_in_runs_ && read_on(batch, most);
}

// A worker's reader of runs, with a decoder of its own.
host::ParallelRuns<CellRows>::ReadRun DatabaseRows::run_reader(tool::Encoding encoding) const {
  auto decoder = std::make_shared<tool::Decoder>(encoding);
  return [this, decoder](const host::RecordRun& run, host::Document& document, CellRows& rows) {
    rows.clear(read_.size());
    if (run.records == 0) return;
    document.fill_only(read_mask_);
    document.read_rows([&](host::Row& values) {
      decode(values, rows, *decoder);
      return rows.count() < run.records;
    });
  };
}

// The next run read ahead; false when the runs are done, or from a run that
// does not read apart on, which is read on here.
bool DatabaseRows::read_ahead(RowBatch& batch) {
  const std::vector<host::RecordRun>& runs = file_->database().probe().runs;
  while (next_run_ < runs.size()) {
    const host::RecordRun& run = runs[next_run_];
    CellRows* rows = ahead_->wait(next_run_);
    if (!rows) {
      ahead_.reset();
      skip_to(run.first_record);
      return false;
    }
    // The rows the batch held go back to the run's slot, to be filled again.
    std::swap(batch.rows, *rows);
    ahead_->taken(next_run_++);
    rows_read_ = run.first_record + batch.rows.count();
    if (batch.rows.count() == 0) continue;
    batch.first_number = run.first_record + 1;
    return true;
  }
  ahead_.reset();
  read_in_runs_ = true;
  batch.rows.clear(read_.size());
  return false;
}

// Reads the main document up to the record numbered record + 1.
void DatabaseRows::skip_to(uint64_t record) {
  uint64_t skipped = 0;
  if (record > 0) document().read_rows([&](host::Row&) { return ++skipped < record; });
  rows_read_ = skipped;
}

bool DatabaseRows::read_on(RowBatch& batch, size_t most) {
  batch.rows.clear(read_.size());
  batch.first_number = rows_read_ + 1;
  if (most == 0 || document().finished()) return false;
  document().read_rows([&](host::Row& values) {
    decode(values, batch.rows, *decoder_);
    return batch.rows.count() < most;
  });
  rows_read_ += batch.rows.count();
  return batch.rows.count() > 0;
}

bool DatabaseRows::read_record(uint64_t number, CellRows& rows) {
  rows.clear(read_.size());
  const std::vector<uint32_t>& positions = file_->record_positions();
  if (number == 0 || number > positions.size()) return false;
  document().read_record(positions[number - 1], [&](host::Row& values) {
    decode(values, rows, *decoder_);
    return false;
  });
  return rows.count() > 0;
}

}  // namespace qad::sqlite
