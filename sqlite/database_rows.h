// A database's records as SQLite cells: opened the one way the host opens a
// database, its texts in UTF-8 from the code page asked for, each value typed
// as the sqlite format stores it (numbers and money of plain values as
// INTEGER or REAL, a number a REAL would round as TEXT, everything else TEXT).
#ifndef QAD_SQLITE_DATABASE_ROWS_H
#define QAD_SQLITE_DATABASE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cells.h"
#include "encoding.h"
#include "filter_library.h"
#include "opened_database.h"
#include "opened_file.h"
#include "parallel_runs.h"
#include "row_writer.h"
#include "table_settings.h"

namespace qad::sqlite {

// Rows read together, so that the filter is called once for many.
struct RowBatch {
  CellRows rows;
  uint64_t first_number = 0;  // the record number of the first row
};

class DatabaseRows {
 public:
  // Reads the file from its first record.
  explicit DatabaseRows(std::unique_ptr<OpenedFile> file);
  ~DatabaseRows();
  DatabaseRows(const DatabaseRows&) = delete;
  DatabaseRows& operator=(const DatabaseRows&) = delete;

  // Named and typed as the sqlite format names and types them.
  const std::vector<tool::OutColumn>& columns() const { return file_->columns(); }
  // "INTEGER", "REAL" or "TEXT".
  std::vector<std::string> declared_types() const;
  uint64_t records() const { return file_->database().probe().records; }
  // Rows handed over so far (with those passed over to reach a record).
  uint64_t records_read() const { return rows_read_; }

  // Only the columns marked (by position) are read from now on; the others
  // have no cell. Called before the first read; every column when not called.
  void use_only(const std::vector<bool>& used);
  // The cell of the column in a row of cells; null for a column not read.
  const Cell* cell_of(const Cell* row, size_t column) const {
    return column < slots_.size() && slots_[column] != kNotRead ? row + slots_[column] : nullptr;
  }

  // The next rows, at most most of them, into batch; false when none is left.
  bool read_batch(RowBatch& batch, size_t most);
  // The record numbered number (1 for the first) alone, as the one row of
  // rows; false when there is none.
  bool read_record(uint64_t number, CellRows& rows);

  // Stops reading and hands the file over, to be read again from its start.
  std::unique_ptr<OpenedFile> release();

 private:
  // Adds the row of the filter's values to rows.
  void decode(host::Row& values, CellRows& rows, tool::Decoder& decoder) const;
  static constexpr size_t kNotRead = SIZE_MAX;
  host::Document& document();
  host::ParallelRuns<CellRows>::ReadRun run_reader(tool::Encoding encoding) const;
  bool read_ahead(RowBatch& batch);
  bool read_on(RowBatch& batch, size_t most);
  void skip_to(uint64_t record);

  std::unique_ptr<OpenedFile> file_;
  std::unique_ptr<tool::Decoder> decoder_;
  std::unique_ptr<host::OpenedRun> again_;  // the file read from its start, opened when needed
  uint64_t rows_read_ = 0;
  std::vector<bool> read_mask_;  // of use_only: empty for every column
  std::vector<size_t> read_;     // the columns read, in order: one cell each in a row
  std::vector<size_t> slots_;    // of each column, its cell in a row, or kNotRead
  std::unique_ptr<host::ParallelRuns<CellRows>> ahead_;  // while the runs are read ahead
  size_t next_run_ = 0;                                  // the run to hand over next
  bool ahead_started_ = false;
  bool read_in_runs_ = false;  // every run has been handed over
};

// The message of an error of reading path, one line starting "qad:".
std::string error_text(const std::string& path, const std::exception& error);

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_DATABASE_ROWS_H
