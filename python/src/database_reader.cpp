#include "database_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "plain_values.h"

namespace qad::python {
namespace {

host::BlockFilePtr open_regular_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw std::system_error(EISDIR, std::generic_category(), path);
  return host::open_file(path);
}

[[noreturn]] void throw_damaged(const std::string& path, const host::ProbeResult& probe) {
  const host::Damage& first = probe.damage.front();
  std::string message = path + ": damaged: " + first.what;
  if (probe.damage.size() > 1)
    message += " (and " + std::to_string(probe.damage.size() - 1) + " more)";
  throw DamagedError(message, first.offset, first.what);
}

// A file with a version block but without what the filter needs is a damaged
// database rather than none; one the filter opens but whose layout shows
// damage is refused unless its records are to be recovered.
void check_status(const std::string& path, const host::ProbeResult& probe, bool recover) {
  const bool damaged = !probe.damage.empty();
  if (probe.status != host::ProbeStatus::Database) {
    if (probe.version != 0 && damaged) throw_damaged(path, probe);
    throw NotADatabaseError(path + ": " + probe.problem);
  }
  if (damaged && !recover) throw_damaged(path, probe);
}

}  // namespace

DatabaseReader::DatabaseReader(const host::FilterLibrary& filter, const std::string& path,
                               const ReaderOptions& options)
    : path_(path), filter_(filter), file_(open_regular_file(path)), run_(options.run) {
  probe_ = options.probe ? *options.probe : host::probe(file_.get(), options.run_bytes);
  check_status(path_, probe_, options.recover);
  BlockFile* view = file_.get();
  std::vector<host::BytePatch> patches = host::hidden_record_patches(probe_);
  if (options.plain) {
    const std::vector<host::BytePatch> plain = host::plain_value_patches(probe_);
    patches.insert(patches.end(), plain.begin(), plain.end());
  }
  if (!patches.empty()) {
    overlay_ = host::overlay(view, std::move(patches));
    view = overlay_.get();
  }
  if (run_)
    open_run(view, *run_);
  else
    open_whole(view);
}

DatabaseReader::~DatabaseReader() = default;

void DatabaseReader::open_whole(BlockFile* view) {
  try {
    document_ = std::make_unique<host::Document>(filter_, view);
  } catch (const host::NotADatabase& error) {
    throw NotADatabaseError(path_ + ": not a database (" + error.what() + ")");
  }
}

// Damaged names that run on into the first record read differently without
// it: such a run is read from the start of the file, skipping to its records.
void DatabaseReader::open_run(BlockFile* view, const host::RecordRun& run) {
  open_whole(view);
  splice_ = host::splice(view, probe_.first_record_pos, run.from);
  std::unique_ptr<host::Document> apart;
  try {
    apart = std::make_unique<host::Document>(filter_, splice_.get());
  } catch (const host::NotADatabase&) {
    apart.reset();
  }
  if (apart && apart->columns() == document_->columns())
    document_ = std::move(apart);
  else
    skip_records(run.first_record);
}

void DatabaseReader::skip_records(uint64_t count) {
  if (count == 0) return;
  uint64_t skipped = 0;
  document_->read_rows([&](host::Row&) { return ++skipped < count; });
}

uint64_t DatabaseReader::expected_rows() const { return run_ ? run_->records : probe_.records; }

uint64_t DatabaseReader::read(uint64_t max_rows, const std::function<void(host::Row&)>& on_row) {
  if (done_) return 0;
  const uint64_t limit = run_ ? std::min(max_rows, run_->records - rows_read_) : max_rows;
  uint64_t handed = 0;
  if (limit > 0 && !document_->finished()) {
    document_->read_rows([&](host::Row& row) {
      on_row(row);
      return ++handed < limit;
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
  return std::to_string(rows_read_) + " records read, " + std::to_string(expected_rows()) +
         (run_ ? " in this run of the block chain" : " in the block chain");
}

}  // namespace qad::python
