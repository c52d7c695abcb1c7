#include "database_reader.h"

#include <algorithm>
#include <system_error>

#include "plain_values.h"

namespace qad::python {
namespace {

host::OpenSettings open_settings(const ReaderOptions& options) {
  host::OpenSettings settings;
  settings.plain = options.plain;
  settings.recover = options.recover;
  settings.like = options.like;
  settings.run_bytes = options.run_bytes;
  settings.head_only = options.head_only;
  if (options.recover) settings.plan = options.plan;
  return settings;
}

std::unique_ptr<host::OpenedDatabase> open(const host::FilterLibrary& filter,
                                           const std::string& path, const ReaderOptions& options) {
  try {
    return std::make_unique<host::OpenedDatabase>(filter, path, open_settings(options));
  } catch (const host::OpenError& error) {
    throw_as_python_error(error);
  }
}

// A damaged file the filter opens is refused all the same unless it is read
// through a recovery plan: records may be missing.
void refuse_damage(const host::OpenedDatabase& opened) {
  const std::vector<host::Damage>& damage = opened.probe().damage;
  if (opened.recovered() || damage.empty()) return;
  throw DamagedError(opened.path() + ": " + opened.damage_summary(), damage.front().offset,
                     damage.front().what);
}

}  // namespace

void throw_as_python_error(const host::OpenError& error) {
  const host::OpenFacts& facts = error.facts();
  switch (error.kind()) {
    case host::OpenError::Kind::NotADatabase: throw NotADatabaseError(error.what());
    case host::OpenError::Kind::Damaged:
      throw DamagedError(error.what(), facts.offset, facts.finding);
    case host::OpenError::Kind::CannotRead: break;
  }
  if (facts.code) throw std::system_error(facts.code, facts.file);  // an OSError names the file
  throw std::runtime_error(error.what());
}

std::string shortfall_text(uint64_t read, uint64_t expected, const char* where) {
  return std::to_string(read) + " records read, " + std::to_string(expected) + where;
}

DatabaseReader::DatabaseReader(const host::FilterLibrary& filter, const std::string& path,
                               const ReaderOptions& options)
    : opened_(open(filter, path, options)), document_(&opened_->document()) {
  refuse_damage(*opened_);
  // A recovered file is read whole, on one thread as the tool does (the runs
  // a whole file is read apart in follow a chain this file lost).
  if (options.run && !opened_->recovered()) open_run(*options.run, options.run_end);
}

DatabaseReader::~DatabaseReader() = default;

// Damaged names that run on into the first record read differently without
// it: such a run is read from the start of the file, skipping to its records.
void DatabaseReader::open_run(const host::RecordRun& run, uint32_t end) {
  run_ = run;
  try {
    apart_ = end ? opened_->open_run(run, end) : opened_->open_run(run);
  } catch (const host::OpenError& error) {
    throw_as_python_error(error);
  }
  if (apart_)
    document_ = &apart_->document();
  else
    skip_records(run.first_record);
}

void naming_read_failures(const std::string& path, const std::function<void()>& read) {
  try {
    read();
  } catch (const host::ReadFailed& error) {
    throw host::ReadFailed(path + ": " + error.what());
  }
}

void DatabaseReader::skip_records(uint64_t count) {
  if (count == 0) return;
  uint64_t skipped = 0;
  naming_read_failures(
      path(), [&] { document_->read_rows([&](host::Row&) { return ++skipped < count; }); });
}

uint64_t DatabaseReader::expected_rows() const {
  return run_ ? run_->records : opened_->probe().records;
}

uint64_t DatabaseReader::read(uint64_t max_rows, const std::function<void(host::Row&)>& on_row) {
  if (done_) return 0;
  const uint64_t limit = run_ ? std::min(max_rows, run_->records - rows_read_) : max_rows;
  const host::PlainFinish& finish = opened_->plain_finish();
  uint64_t handed = 0;
  if (limit > 0 && !document_->finished()) {
    naming_read_failures(path(), [&] {
      document_->read_rows([&](host::Row& row) {
        finish.apply(row);
        on_row(row);
        return ++handed < limit;
      });
    });
  }
  rows_read_ += handed;
  // Fewer than asked for: the records have ended.
  if (handed < limit || document_->finished() || (run_ && rows_read_ == run_->records))
    done_ = true;
  return handed;
}

std::string DatabaseReader::shortfall() const {
  if (!done_ || rows_read_ == expected_rows()) return {};
  const char* where = run_                   ? " in this run of the block chain"
                      : opened_->recovered() ? " record blocks found"
                                             : " in the block chain";
  return shortfall_text(rows_read_, expected_rows(), where);
}

}  // namespace qad::python
