/*
 * Reads runs of records into column values on parallel threads, and falls back to one sequential
 * reader when a run cannot be read apart. The constructor starts the reading, where each run fills
 * columns of its own and notes a shortfall. After that, wait hands out one run's values, or a
 * single result for all that remains.
 */
#include "run_columns.h"

#include "plain_values.h"

namespace qad::python {
namespace {

constexpr char kInRun[] = " in this run of the block chain";
constexpr char kFromRunOn[] = " in the block chain from this run on";

void add_row(std::vector<ColumnValues>& columns, host::Row& row) {
  for (size_t c = 0; c < columns.size(); ++c) columns[c].add(row[c]);
}

}  // namespace

RunColumns::RunColumns(DatabaseReader& whole, const std::vector<host::RecordRun>& runs,
                       std::vector<bool> fields, MakeColumns make_columns)
    : whole_(whole),
      runs_(runs),
      fields_(std::move(fields)),
      make_columns_(std::move(make_columns)),
      reading_(whole.opened(), runs, static_cast<unsigned>(runs.size()), [this](size_t) {
        return [this](const host::RecordRun& run, host::Document& document, RunValues& values) {
          const host::PlainFinish& finish = whole_.opened().plain_finish();
          values.columns = make_columns_();
          values.rows = 0;
          document.fill_only(fields_);
          // The callback can stop the reading only after it has taken a row, so a run of zero
          // records must not start: it would add a row it does not own.
          if (run.records > 0)
            document.read_rows([&](host::Row& row) {
              finish.apply(row);
              add_row(values.columns, row);
              return ++values.rows < run.records;
            });
          values.shortfall =
              values.rows == run.records ? "" : shortfall_text(values.rows, run.records, kInRun);
        };
      }) {}

RunValues& RunColumns::wait(size_t i) {
  RunValues* values = nullptr;
  naming_read_failures(whole_.path(), [&] { values = reading_.wait(i); });
  return values ? *values : read_rest(i);
}

// From a run that does not read apart on, whole reads the rest: skipping the
// records before it costs one pass, where reading each later run from the
// start would cost one pass a run.
RunValues& RunColumns::read_rest(size_t from) {
  // For runs of 100, 100 and 50 records and from = 1, this comes to 150, read after the first 100
  // are skipped.
  uint64_t expected = 0;
  for (size_t i = from; i < runs_.size(); ++i) expected += runs_[i].records;
  rest_.columns = make_columns_();
  rest_.rest = true;
  // Skipped rows need no column filled. The mask must have full length, since an empty one means
  // every column.
  whole_.fill_only(std::vector<bool>(whole_.columns().size(), false));
  whole_.skip_records(runs_[from].first_record);
  whole_.fill_only(fields_);
  rest_.rows = whole_.read(expected, [&](host::Row& row) { add_row(rest_.columns, row); });
  rest_.shortfall = rest_.rows == expected ? "" : shortfall_text(rest_.rows, expected, kFromRunOn);
  return rest_;
}

}  // namespace qad::python
