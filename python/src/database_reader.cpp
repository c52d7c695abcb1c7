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
// damage is refused too (it is read through a recovery plan when asked).
void check_status(const std::string& path, const host::ProbeResult& probe) {
  const bool damaged = !probe.damage.empty();
  if (probe.status != host::ProbeStatus::Database) {
    if (probe.version != 0 && damaged) throw_damaged(path, probe);
    throw NotADatabaseError(path + ": " + probe.problem);
  }
  if (damaged) throw_damaged(path, probe);
}

// A recovery error as the errors this reader throws: no record found is no
// database to read, a copy to read by that is damaged is damage. The blocks
// listed on the way are not kept: the plan lives as long as its database.
std::shared_ptr<const host::RecoveryPlan> plan_or_throw(const std::string& path,
                                                        const std::string& like) {
  try {
    auto plan = std::make_shared<host::RecoveryPlan>(host::plan_recovery(path, like));
    std::vector<host::LayoutBlock>().swap(plan->layout.blocks);
    return plan;
  } catch (const host::RecoveryError& error) {
    switch (error.reason()) {
      case host::RecoveryError::Reason::NothingFound: throw NotADatabaseError(error.what());
      case host::RecoveryError::Reason::LikeNotWhole:
        throw DamagedError(error.what(), std::nullopt, error.detail());
      case host::RecoveryError::Reason::CannotRead: break;
    }
    throw;
  }
}

}  // namespace

DatabaseReader::DatabaseReader(const host::FilterLibrary& filter, const std::string& path,
                               const ReaderOptions& options)
    : path_(path), filter_(filter), file_(open_regular_file(path)), run_(options.run) {
  if (options.recover && options.plan) {
    open_recovered(options);
    return;
  }
  probe_ = options.probe       ? *options.probe
           : options.head_only ? host::probe_head(file_.get())
                               : host::probe(file_.get(), options.run_bytes);
  if (options.recover && !probe_.damage.empty()) {
    open_recovered(options);
    return;
  }
  check_status(path_, probe_);
  BlockFile* view = shown_view(file_.get(), options.plain, {});
  if (run_)
    open_run(view, *run_);
  else
    open_whole(view);
}

DatabaseReader::~DatabaseReader() = default;

// The file, or an overlay of it showing the patches and, for plain values,
// plain display settings; plain values are then finished as the tool's are.
BlockFile* DatabaseReader::shown_view(BlockFile* file, bool plain,
                                      std::vector<host::BytePatch> patches) {
  if (plain) {
    const std::vector<host::BytePatch> settings = host::plain_value_patches(probe_);
    patches.insert(patches.end(), settings.begin(), settings.end());
    plain_finish_ = host::PlainFinish(probe_);
  }
  if (patches.empty()) return file;
  overlay_ = host::overlay(file, std::move(patches));
  return overlay_.get();
}

// As qad recover reads it: the plan's head, then the whole file, of which the
// filter reads the listed record blocks one by one, on one thread as the tool
// does (the runs a whole file is read apart in follow a chain this file lost).
void DatabaseReader::open_recovered(const ReaderOptions& options) {
  if (options.plan) {
    plan_ = options.plan;
  } else {
    if (!options.like.empty()) open_regular_file(options.like);  // an OSError names it
    plan_ = plan_or_throw(path_, options.like);
  }
  recovered_ = host::recovery_view(*plan_, file_.get());
  probe_ = host::probe(recovered_.get());
  probe_.records = plan_->records.size();
  probe_.damage = plan_->layout.damage;
  probe_.runs.clear();
  open_whole(shown_view(recovered_.get(), options.plain, host::recovery_patches(*plan_)));
  // A row without its fields is never given, as qad recover never writes one.
  try {
    host::check_recovered_columns(*plan_, document_->columns().size(), path_);
  } catch (const host::RecoveryError& error) {
    throw NotADatabaseError(error.what());
  }
  document_->read_only(host::records_in_view(*plan_));
  run_.reset();
}

// The view shows what the probe read where it read it: the Document hides
// the record blocks that are not rows by the probe's list.
void DatabaseReader::open_whole(BlockFile* view) {
  try {
    document_ = std::make_unique<host::Document>(filter_, view, probe_);
  } catch (const host::NotADatabase& error) {
    throw NotADatabaseError(path_ + ": not a database (" + error.what() + ")");
  }
}

// Damaged names that run on into the first record read differently without
// it: such a run is read from the start of the file, skipping to its records.
void DatabaseReader::open_run(BlockFile* view, const host::RecordRun& run) {
  open_whole(view);
  // Below the splice, where the probe's positions hold, the records that are
  // not rows are hidden with the patches a Document uses.
  const std::vector<host::BytePatch> hidden = host::hidden_record_patches(probe_);
  if (!hidden.empty()) {
    hidden_ = host::overlay(view, hidden);
    view = hidden_.get();
  }
  splice_ = host::splice(view, probe_.first_record_pos, run.from);
  std::unique_ptr<host::Document> apart;
  try {
    apart = std::make_unique<host::Document>(filter_, splice_.get(), host::RecordsHidden{});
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
      plain_finish_.apply(row);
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
  const char* where = run_    ? " in this run of the block chain"
                      : plan_ ? " record blocks found"
                              : " in the block chain";
  return std::to_string(rows_read_) + " records read, " + std::to_string(expected_rows()) + where;
}

}  // namespace qad::python
