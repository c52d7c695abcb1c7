#include "opened_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "byte_window.h"
#include "database_files.h"
#include "qad_blocks.h"

namespace qad::host {
namespace {

OpenError cannot_read(const std::string& path, const std::error_code& code,
                      const std::string& reason) {
  return OpenError(OpenError::Kind::CannotRead, path + ": cannot open: " + reason,
                   {.file = path, .code = code});
}

BlockFilePtr open_regular_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw cannot_read(path, std::error_code(EISDIR, std::generic_category()), "is a directory");
  try {
    return open_file(path);
  } catch (const std::system_error& error) {
    throw cannot_read(path, error.code(), error.code().message());
  }
}

// A probe that could not read the file: the system's reason, when it gave one.
OpenError unreadable(const std::string& path, const std::runtime_error& error) {
  OpenFacts facts{.file = path};
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    facts.code = system->code();
  return OpenError(OpenError::Kind::CannotRead, path + ": " + error.what(), std::move(facts));
}

// A file the probe refuses. One whose blocks say it is a database, with
// damage found, is a damaged one (facts.offset set); any other is none. A
// recovery view refused is none: recovery is what reads damaged files.
OpenError refused(const std::string& path, const ProbeResult& probe, bool recovering) {
  OpenFacts facts{.file = path, .status = probe.status, .problem = probe.problem};
  if (probe.version != 0 && !probe.damage.empty()) {
    facts.finding = probe.damage.front().what;
    facts.offset = probe.damage.front().offset;
    if (!recovering)
      return OpenError(OpenError::Kind::Damaged, path + ": " + damage_sentence(probe.damage),
                       std::move(facts));
  }
  return OpenError(OpenError::Kind::NotADatabase, path + ": " + probe.problem, std::move(facts));
}

// A recovery error as an error of opening: no record block found is no
// database, a copy to take the structure from that is damaged is damage.
OpenError open_error_of(const RecoveryError& error) {
  OpenFacts facts{.file = error.file()};
  switch (error.reason()) {
    case RecoveryError::Reason::NothingFound:
      return OpenError(OpenError::Kind::NotADatabase, error.what(), std::move(facts));
    case RecoveryError::Reason::LikeNotWhole:
      facts.finding = error.detail();
      return OpenError(OpenError::Kind::Damaged, error.what(), std::move(facts));
    case RecoveryError::Reason::CannotRead: break;
  }
  return OpenError(OpenError::Kind::CannotRead, error.what(), std::move(facts));
}

// The plan of a damaged file; the blocks listed on the way are not needed
// once it is made.
std::shared_ptr<const RecoveryPlan> plan_of(const std::string& path, const std::string& like) {
  if (!like.empty()) open_regular_file(like);  // the error names it
  try {
    auto plan = std::make_shared<RecoveryPlan>(plan_recovery(path, like));
    std::vector<LayoutBlock>().swap(plan->layout.blocks);
    return plan;
  } catch (const RecoveryError& error) {
    throw open_error_of(error);
  }
}

// The plan's records, read where its view shows them: the document shares
// the plan's positions rather than hold a copy of its own.
void read_planned(Document& document, const std::shared_ptr<const RecoveryPlan>& plan) {
  document.read_only(std::shared_ptr<const BlockPositions>(plan, &plan->records),
                     view_shift(*plan));
}

}  // namespace

OpenedDatabase::OpenedDatabase(const FilterLibrary& filter, const std::string& path,
                               const OpenSettings& settings)
    : filter_(filter),
      path_(path),
      read_ahead_(settings.read_ahead),
      file_(open_regular_file(path)) {
  if (settings.plan) {
    plan_ = settings.plan;
    open_recovered(settings);
    return;
  }
  probe_ = probe_of(file_.get(), settings);
  if (settings.recover && !probe_.damage.empty()) {
    plan_ = plan_of(path_, settings.like);
    open_recovered(settings);
    return;
  }
  if (probe_.status != ProbeStatus::Database) throw refused(path_, probe_, false);
  // The records cut short, by the end of the file or by damage inside it:
  // the Document reads their fields past the intact bytes empty, and the
  // front ends name them.
  for (const CutRecord& cut : cut_records_of(file_.get())) cut_.push_back({cut, cut.number});
  open_view(file_.get(), settings.plain, {});
}

OpenedDatabase::~OpenedDatabase() = default;

std::vector<CutRecord> OpenedDatabase::cut_records_of(BlockFile* file) const {
  try {
    return find_cut_records(file, probe_);
  } catch (const LayoutReadError& error) {
    throw unreadable(path_, error);
  }
}

ProbeResult OpenedDatabase::probe_of(BlockFile* file, const OpenSettings& settings) const {
  try {
    return settings.head_only ? probe_head(file)
                              : host::probe(file, settings.run_bytes, settings.threads);
  } catch (const std::runtime_error& error) {
    throw unreadable(path_, error);
  }
}

// As qad recover reads it: the plan's head, then the whole file, of which the
// filter reads the listed record blocks one at a time.
void OpenedDatabase::open_recovered(const OpenSettings& settings) {
  prefixed_ = recovery_view(*plan_, file_.get());
  probe_ = probe_of(prefixed_.get(), OpenSettings{});
  if (probe_.status != ProbeStatus::Database) throw refused(path_, probe_, true);
  probe_.records = plan_->records.size();
  probe_.damage = plan_->layout.damage;
  probe_.runs.clear();
  open_view(prefixed_.get(), settings.plain, recovery_patches(*plan_));
  try {
    check_recovered_columns(*plan_, document_->columns().size(), path_);
  } catch (const RecoveryError& error) {
    throw open_error_of(error);
  }
  read_planned(*document_, plan_);
  for (const auto& [record, index] : plan_->cut) cut_.push_back({record, index + 1});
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

BlockFile* OpenedDatabase::view_into(OpenedRun& opened, std::vector<BytePatch> patches) const {
  opened.file_ = open_regular_file(path_);
  BlockFile* view = opened.file_.get();
  if (read_ahead_) {
    opened.ahead_ = read_ahead(view);
    view = opened.ahead_.get();
  }
  if (plan_) {
    opened.prefixed_ = recovery_view(*plan_, view);
    view = opened.prefixed_.get();
  }
  if (!patches.empty()) {
    opened.overlay_ = overlay(view, std::move(patches));
    view = opened.overlay_.get();
  }
  return view;
}

// The view shows what the probe read where it read it: the Document hides
// the record blocks that are not rows by the probe's list.
std::unique_ptr<Document> OpenedDatabase::open_document(BlockFile* view) const {
  try {
    return std::make_unique<Document>(filter_, view, probe_);
  } catch (const NotADatabase& error) {
    throw OpenError(OpenError::Kind::NotADatabase,
                    path_ + ": not a database (" + error.what() + ")", {.file = path_});
  } catch (const ReadFailed& error) {
    throw OpenError(OpenError::Kind::CannotRead, path_ + ": " + error.what(), {.file = path_});
  }
}

std::string OpenedDatabase::damage_summary() const { return damage_sentence(probe_.damage); }

std::unique_ptr<OpenedRun> OpenedDatabase::open_again() const {
  auto opened = std::make_unique<OpenedRun>();
  opened->document_ = open_document(view_into(*opened, patches_));
  if (plan_) read_planned(*opened->document_, plan_);
  return opened;
}

std::vector<uint32_t> OpenedDatabase::record_positions() const {
  if (plan_) return records_in_view(*plan_).positions();
  std::vector<uint32_t> positions;
  ByteWindow in(view_);
  format::walk_chain(in, [&](const format::BlockHeader& h) {
    if (h.kind == format::kKindRecord && !probe_.not_written.contains(h.pos))
      positions.push_back(h.pos);
    return true;
  });
  view_->seek(view_, VW_SEEK_SET, 0);
  try {
    stop_on_failed_read(in);
  } catch (const LayoutReadError& error) {
    throw unreadable(path_, error);
  }
  return positions;
}

std::unique_ptr<OpenedRun> OpenedDatabase::open_run(const RecordRun& run) const {
  return open_run(run, end_of(run));
}

std::unique_ptr<OpenedRun> OpenedDatabase::open_run(const RecordRun& run, uint32_t end) const {
  auto opened = std::make_unique<OpenedRun>();
  // Below the splice, where the probe's positions hold, the run's view hides
  // the record blocks that are not rows with the patches a Document uses.
  std::vector<BytePatch> patches = patches_;
  const std::vector<BytePatch> hidden = hidden_record_patches(probe_);
  patches.insert(patches.end(), hidden.begin(), hidden.end());
  BlockFile* view = view_into(*opened, std::move(patches));
  opened->splice_ = splice(view, probe_.first_record_pos, run.from);
  // Opening reads the names, which may run on into the records when they are
  // damaged: shown only the run, they are read in as many bytes as the run's
  // records, and reading a file in runs stays linear in its size.
  end_splice_at(opened->splice_.get(), end);
  try {
    opened->document_ = std::make_unique<Document>(filter_, opened->splice_.get(), RecordsHidden{});
  } catch (const NotADatabase&) {
    return nullptr;
  }
  end_splice_at(opened->splice_.get(), kWholeTail);
  // Damaged names that run on into the records read differently without
  // the records before the run, or without those after it.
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
