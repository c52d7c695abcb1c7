#include "opened_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "byte_window.h"
#include "qad_blocks.h"

namespace qad::host {
namespace {

namespace f = qad::format;

BlockFilePtr open_regular_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw OpenError(OpenError::Kind::CannotRead, path + ": cannot open: is a directory");
  try {
    return open_file(path);
  } catch (const std::system_error& error) {
    throw OpenError(OpenError::Kind::CannotRead, path + ": cannot open: " + error.code().message());
  }
}

std::string summary_of(const std::vector<Damage>& damage) {
  if (damage.empty()) return {};
  std::string line = "damaged: " + damage.front().what;
  if (damage.size() > 1) line += " (and " + std::to_string(damage.size() - 1) + " more)";
  return line;
}

// A recovery error as an error of opening: no record block found is no
// database, a copy to take the structure from that is damaged is damage.
OpenError open_error_of(const RecoveryError& error) {
  switch (error.reason()) {
    case RecoveryError::Reason::NothingFound:
      return OpenError(OpenError::Kind::NotADatabase, error.what());
    case RecoveryError::Reason::LikeNotWhole:
      return OpenError(OpenError::Kind::Damaged, error.what());
    case RecoveryError::Reason::CannotRead: break;
  }
  return OpenError(OpenError::Kind::CannotRead, error.what());
}

}  // namespace

OpenedDatabase::OpenedDatabase(const FilterLibrary& filter, const std::string& path,
                               const OpenSettings& settings)
    : filter_(filter), path_(path), file_(open_regular_file(path)) {
  try {
    probe_ = host::probe(file_.get(), settings.run_bytes);
  } catch (const std::runtime_error& error) {
    throw OpenError(OpenError::Kind::CannotRead, path_ + ": " + error.what());
  }
  if (settings.recover && !probe_.damage.empty()) {
    open_recovered(settings);
    return;
  }
  if (probe_.status != ProbeStatus::Database) {
    // A file whose blocks say it is a database, without all the filter needs.
    if (probe_.version != 0 && !probe_.damage.empty())
      throw OpenError(OpenError::Kind::Damaged, path_ + ": " + summary_of(probe_.damage));
    throw OpenError(OpenError::Kind::NotADatabase, path_ + ": " + probe_.problem);
  }
  open_view(file_.get(), settings.plain, {});
}

OpenedDatabase::~OpenedDatabase() = default;

// As qad recover reads it: the plan's head, then the whole file, of which the
// filter reads the listed record blocks one at a time.
void OpenedDatabase::open_recovered(const OpenSettings& settings) {
  if (!settings.like.empty()) open_regular_file(settings.like);  // the error names it
  try {
    plan_ = std::make_unique<RecoveryPlan>(plan_recovery(path_, settings.like));
  } catch (const RecoveryError& error) {
    throw open_error_of(error);
  }
  // The blocks listed on the way are not needed once the plan is made.
  std::vector<LayoutBlock>().swap(plan_->layout.blocks);
  prefixed_ = recovery_view(*plan_, file_.get());
  try {
    probe_ = host::probe(prefixed_.get());
  } catch (const std::runtime_error& error) {
    throw OpenError(OpenError::Kind::CannotRead, path_ + ": " + error.what());
  }
  if (probe_.status != ProbeStatus::Database)
    throw OpenError(OpenError::Kind::NotADatabase, path_ + ": " + probe_.problem);
  probe_.records = plan_->records.size();
  probe_.damage = plan_->layout.damage;
  probe_.runs.clear();
  open_view(prefixed_.get(), settings.plain, recovery_patches(*plan_));
  document_->read_only(records_in_view(*plan_));
}

void OpenedDatabase::open_view(BlockFile* file, bool plain, std::vector<BytePatch> patches) {
  if (plain) {
    const std::vector<BytePatch> shown_plainly = plain_value_patches(probe_);
    patches.insert(patches.end(), shown_plainly.begin(), shown_plainly.end());
    plain_finish_ = PlainFinish(probe_);
  }
  view_ = file;
  patches_ = std::move(patches);
  if (!patches_.empty()) {
    overlay_ = overlay(file, patches_);
    view_ = overlay_.get();
  }
  document_ = open_document(view_);
}

// The view shows what the probe read where it read it: the Document hides
// the record blocks that are not rows by the probe's list.
std::unique_ptr<Document> OpenedDatabase::open_document(BlockFile* view) const {
  try {
    return std::make_unique<Document>(filter_, view, probe_);
  } catch (const NotADatabase& error) {
    throw OpenError(OpenError::Kind::NotADatabase,
                    path_ + ": not a database (" + error.what() + ")");
  }
}

std::string OpenedDatabase::damage_summary() const { return summary_of(probe_.damage); }

std::unique_ptr<Document> OpenedDatabase::open_again() const {
  view_->seek(view_, VW_SEEK_SET, 0);
  std::unique_ptr<Document> again = open_document(view_);
  if (plan_) again->read_only(records_in_view(*plan_));
  return again;
}

std::vector<uint32_t> OpenedDatabase::record_positions() const {
  if (plan_) return records_in_view(*plan_);
  std::vector<uint32_t> positions;
  ByteWindow in(view_);
  f::walk_chain(in, [&](const f::BlockHeader& h) {
    if (h.kind == f::kKindRecord && !probe_.not_written.contains(h.pos)) positions.push_back(h.pos);
    return true;
  });
  view_->seek(view_, VW_SEEK_SET, 0);
  return positions;
}

std::unique_ptr<OpenedRun> OpenedDatabase::open_run(const RecordRun& run) const {
  auto opened = std::make_unique<OpenedRun>();
  opened->file_ = open_regular_file(path_);
  // Below the splice, where the probe's positions hold, the run's view hides
  // the record blocks that are not rows with the patches a Document uses.
  std::vector<BytePatch> patches = patches_;
  const std::vector<BytePatch> hidden = hidden_record_patches(probe_);
  patches.insert(patches.end(), hidden.begin(), hidden.end());
  BlockFile* view = opened->file_.get();
  if (!patches.empty()) {
    opened->overlay_ = overlay(view, std::move(patches));
    view = opened->overlay_.get();
  }
  opened->splice_ = splice(view, probe_.first_record_pos, run.from);
  // Opening reads the names, which may run on into the records when they are
  // damaged: shown only the run, they are read in as many bytes as the run's
  // records, and reading a file in runs stays linear in its size.
  end_splice_at(opened->splice_.get(), end_of(run));
  try {
    opened->document_ = std::make_unique<Document>(filter_, opened->splice_.get(), RecordsHidden{});
  } catch (const NotADatabase&) {
    return nullptr;
  }
  end_splice_at(opened->splice_.get(), kWholeTail);
  if (opened->document_->columns() != document_->columns()) return nullptr;
  return opened;
}

uint32_t OpenedDatabase::end_of(const RecordRun& run) const {
  const auto after =
      std::upper_bound(probe_.runs.begin(), probe_.runs.end(), run.from,
                       [](uint32_t from, const RecordRun& next) { return from < next.from; });
  return after == probe_.runs.end() ? probe_.file_size : after->from;
}

}  // namespace qad::host
