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

// Enough text to tell the code pages apart, as the tool samples it.
constexpr uint64_t kGuessRecords = 2000;

// Threads that read runs ahead, at most: more gain little once SQLite's
// own thread is the slower one.
constexpr unsigned kMostThreads = 8;
// The bytes of the file read as one run, as the tool cuts them: a run held
// is a few hundred kilobytes, opening one costs little against reading it.
constexpr uint32_t kRunBytes = 256 * 1024;

constexpr char kRecoverHint[] = ": give recover=1 to read what remains";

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

std::unique_ptr<host::OpenedDatabase> open_database(const host::FilterLibrary& filter,
                                                    const TableSettings& settings) {
  std::unique_ptr<host::OpenedDatabase> opened;
  try {
    opened = std::make_unique<host::OpenedDatabase>(filter, settings.file, settings.open);
  } catch (const host::OpenError& error) {
    const bool damaged = error.kind() == host::OpenError::Kind::Damaged && !settings.open.recover;
    throw RowsError(std::string("qad: ") + error.what() + (damaged ? kRecoverHint : ""));
  }
  // Nothing partial: a damaged file is read only through its recovery plan.
  if (!opened->recovered() && !opened->damage_summary().empty())
    throw RowsError("qad: " + settings.file + ": " + opened->damage_summary() + kRecoverHint);
  return opened;
}

}  // namespace

std::string error_text(const std::string& path, const std::exception& error) {
  if (dynamic_cast<const RowsError*>(&error) || dynamic_cast<const SettingError*>(&error))
    return error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "qad: " + path + ": out of memory";
  return "qad: " + path + ": " + error.what();
}

DatabaseRows::DatabaseRows(const host::FilterLibrary& filter, const TableSettings& settings)
    : path_(settings.file) {
  if (path_.empty())
    throw RowsError("qad: no file given: name the database, as in qad('customers.qad')");
  TableSettings cut_into_runs = settings;
  cut_into_runs.open.run_bytes = kRunBytes;
  opened_ = open_database(filter, cut_into_runs);
  choose_encoding(settings.encoding);
  columns_ =
      tool::out_columns(opened_->document().columns(), opened_->probe(), *decoder_,
                        settings.open.plain ? tool::ValueMode::Plain : tool::ValueMode::Shown);
}

void DatabaseRows::choose_encoding(tool::Encoding asked) {
  if (asked != tool::Encoding::Auto) {
    decoder_ = std::make_unique<tool::Decoder>(asked);
    return;
  }
  std::vector<std::string> texts;
  for (const host::Column& column : opened_->document().columns()) texts.push_back(column.name);
  const std::unique_ptr<host::OpenedRun> sample = opened_->open_again();
  uint64_t records = 0;
  sample->document().read_rows([&](host::Row& row) {
    for (const host::Value& value : row)
      if (value) texts.push_back(*value);
    return ++records < kGuessRecords;
  });
  decoder_ = std::make_unique<tool::Decoder>(tool::guess_encoding(texts));
}

std::vector<std::string> DatabaseRows::declared_types() const {
  std::vector<std::string> types;
  for (const tool::OutColumn& column : columns_)
    types.push_back(tool::column_type(column, tool::Dialect::Sqlite));
  return types;
}

void DatabaseRows::decode(host::Row& values, CellRow& row, tool::Decoder& decoder) const {
  // A column the query does not read is left NULL: neither decoded nor typed.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] && used(i)) decoder.to_utf8_in_place(*values[i]);
  opened_->plain_finish().apply(values);
  row.resize(columns_.size());
  host::Value missing;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!used(i)) {
      row[i].kind = CellKind::Null;
      continue;
    }
    set_cell(row[i], columns_[i], i < values.size() ? values[i] : missing);
  }
}

void DatabaseRows::use_only(std::vector<bool> used) { used_ = std::move(used); }

bool DatabaseRows::read_batch(RowBatch& batch, size_t most) {
  if (!ahead_started_) {
    ahead_started_ = true;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), kMostThreads);
    if (opened_->probe().runs.size() > 1 && threads > 1)
      ahead_ = std::make_unique<RunsAhead>(
          *opened_, decoder_->encoding(),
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
  if (record > 0) opened_->document().read_rows([&](host::Row&) { return ++skipped < record; });
  rows_read_ = skipped;
}

bool DatabaseRows::read_on(RowBatch& batch, size_t most) {
  batch.count = 0;
  batch.first_number = rows_read_ + 1;
  if (most == 0 || opened_->document().finished()) return false;
  if (batch.rows.size() < most) batch.rows.resize(most);
  opened_->document().read_rows([&](host::Row& values) {
    decode(values, batch.rows[batch.count], *decoder_);
    return ++batch.count < most;
  });
  rows_read_ += batch.count;
  return batch.count > 0;
}

bool DatabaseRows::read_record(uint64_t number, CellRow& row) {
  if (!positions_found_) {
    positions_ = opened_->record_positions();
    positions_found_ = true;
  }
  if (number == 0 || number > positions_.size()) return false;
  return opened_->document().read_record(positions_[number - 1], [&](host::Row& values) {
    decode(values, row, *decoder_);
    return false;
  });
}

}  // namespace qad::sqlite
