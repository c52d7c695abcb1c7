#include "input_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "encoding.h"
#include "plain_values.h"
#include "stream_copy.h"
#include "tool_error.h"

namespace qad::tool {
namespace {

// A file that has a version block but not what the filter needs is a
// damaged database rather than none.
std::string recover_hint(const host::ProbeResult& probe) {
  if (probe.status != host::ProbeStatus::Damaged && (probe.version == 0 || probe.damage.empty()))
    return {};
  return " (the file is damaged: qad doctor shows how, qad recover reads what remains)";
}

constexpr char kStandardInput[] = "-";
// Enough text to tell the code pages apart, read in a blink.
constexpr uint64_t kGuessRecords = 2000;

std::string errno_text() { return std::strerror(errno); }

host::BlockFilePtr open_regular_file(const std::string& path, const std::string& name) {
  try {
    return host::open_file(path);
  } catch (const std::system_error& error) {
    throw InputError(name + ": cannot open: " + error.code().message());
  }
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// What went wrong with a copy, or empty.
std::string copy_problem(const StreamCopy& copy) {
  switch (copy.outcome) {
    case StreamCopy::Outcome::Copied: return {};
    case StreamCopy::Outcome::TooLong:
      return "longer than " + std::to_string(kLongestDatabase) +
             " bytes, more than a database can hold (its chain ends at 4 GiB); copying stopped "
             "there: give the database file itself";
    case StreamCopy::Outcome::ReadFailed:
      return std::string("cannot read: ") + std::strerror(copy.errno_value);
    case StreamCopy::Outcome::WriteFailed:
      return "cannot copy into " + temp_directory() + ": " + std::strerror(copy.errno_value);
  }
  return {};
}

// A temporary file that is already unlinked; its descriptor.
int unlinked_temp_file(const std::string& name) {
  std::string path = temp_directory() + "/qad-input.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw InputError(name + ": cannot make a temporary copy in " + temp_directory() + ": " +
                     errno_text());
  unlink(path.c_str());
  return fd;
}

}  // namespace

bool is_standard_input(const std::string& name) { return name == kStandardInput; }

std::string input_name(const std::string& name) {
  return is_standard_input(name) ? "standard input" : name;
}

// The temporary copy of a stream, closed when the last InputSource naming it goes.
struct InputSource::Copy {
  int fd;
  explicit Copy(int descriptor) : fd(descriptor) {}
  ~Copy() { close(fd); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
};

InputSource::InputSource(const std::string& name) : name_(input_name(name)), path_(name) {
  const bool from_stdin = is_standard_input(name);
  if (!from_stdin) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) throw InputError(name_ + ": cannot open: " + errno_text());
    if (S_ISDIR(st.st_mode)) throw InputError(name_ + ": cannot open: is a directory");
    if (S_ISREG(st.st_mode)) return;
  }
  const int in = from_stdin ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw InputError(name_ + ": cannot open: " + errno_text());
  copy_ = std::make_shared<const Copy>(unlinked_temp_file(name_));
  const StreamCopy copy = copy_stream(in, copy_->fd, kLongestDatabase);
  if (!from_stdin) close(in);
  if (const std::string problem = copy_problem(copy); !problem.empty())
    throw InputError(name_ + ": " + problem);
  path_ = "/proc/self/fd/" + std::to_string(copy_->fd);
}

std::string InputSource::named(std::string text) const {
  if (path_ == name_) return text;
  for (size_t at = text.find(path_); at != std::string::npos;
       at = text.find(path_, at + name_.size()))
    text.replace(at, path_.size(), name_);
  return text;
}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, const std::string& path,
                             ValueMode values, uint32_t run_bytes)
    : InputDatabase(filter, InputSource(path), values, run_bytes) {}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, InputSource source,
                             ValueMode values, uint32_t run_bytes)
    : filter_(filter),
      source_(std::move(source)),
      file_(open_regular_file(source_.path(), source_.name())) {
  probe_file(file_.get(), run_bytes);
  note_cut_record(file_.get());
  open_view(file_.get(), values);
}

InputDatabase::InputDatabase(const host::FilterLibrary& filter, InputSource source,
                             ValueMode values, const host::RecoveryPlan& plan)
    : filter_(filter),
      source_(std::move(source)),
      file_(open_regular_file(source_.path(), source_.name())),
      plan_(&plan) {
  prefixed_ = host::recovery_view(plan, file_.get());
  probe_file(prefixed_.get(), 0);
  patches_ = host::recovery_patches(plan);
  open_view(prefixed_.get(), values);
  try {
    host::check_recovered_columns(plan, document_->columns().size(), source_.name());
  } catch (const host::RecoveryError& error) {
    throw InputError(error.what());
  }
  document_->read_only(host::records_in_view(plan));
  for (const auto& [record, index] : plan.cut) cut_.push_back({record, index + 1});
  probe_.records = plan.records.size();
  probe_.damage = plan.layout.damage;
}

void InputDatabase::probe_file(BlockFile* file, uint32_t run_bytes) {
  const std::string& name = source_.name();
  try {
    probe_ = host::probe(file, run_bytes);
  } catch (const std::runtime_error& error) {
    throw InputError(name + ": " + error.what());
  }
  if (probe_.status == host::ProbeStatus::Damaged)
    throw DamagedError(name + ": " + probe_.problem + recover_hint(probe_));
  if (probe_.status != host::ProbeStatus::Database)
    throw InputError(name + ": " + probe_.problem + recover_hint(probe_));
}

void InputDatabase::open_view(BlockFile* file, ValueMode values) {
  BlockFile* view = file;
  if (values == ValueMode::Plain) {
    const std::vector<host::BytePatch> plain = host::plain_value_patches(probe_);
    patches_.insert(patches_.end(), plain.begin(), plain.end());
    plain_finish_ = host::PlainFinish(probe_);
  }
  if (!patches_.empty()) {
    overlay_ = host::overlay(file, patches_);
    view = overlay_.get();
  }
  // The view shows what the probe read where it read it: the Document hides
  // the record blocks that are not rows by the probe's list.
  document_ =
      open_document([&] { return std::make_unique<host::Document>(filter_, view, probe_); });
}

std::unique_ptr<host::Document> InputDatabase::open_document(
    const std::function<std::unique_ptr<host::Document>()>& open) const {
  try {
    return open();
  } catch (const host::NotADatabase& error) {
    throw InputError(source_.name() + ": not a database (" + error.what() + ")");
  }
}

// The chain's last record, when the end of the file cuts it: the Document
// reads its fields past the end empty, and the warning names them.
void InputDatabase::note_cut_record(BlockFile* file) {
  if (const std::optional<host::CutRecord> cut = host::find_cut_record(file, probe_))
    cut_.push_back({*cut, probe_.records});
}

Encoding InputDatabase::text_encoding(Encoding asked) const {
  if (asked != Encoding::Auto) return asked;
  std::vector<std::string> texts;
  for (const host::Column& column : document_->columns()) texts.push_back(column.name);
  // The sample reads what the rows are read from: the plan's view of a
  // damaged file, or the file, with the same patches.
  const host::BlockFilePtr file = open_regular_file(source_.path(), source_.name());
  const host::BlockFilePtr prefixed = plan_ ? host::recovery_view(*plan_, file.get()) : nullptr;
  BlockFile* stored = prefixed ? prefixed.get() : file.get();
  const host::BlockFilePtr overlay = patches_.empty() ? nullptr : host::overlay(stored, patches_);
  BlockFile* view = overlay ? overlay.get() : stored;
  const std::unique_ptr<host::Document> sample = open_document([&] {
    return plan_ ? std::make_unique<host::Document>(filter_, view)
                 : std::make_unique<host::Document>(filter_, view, probe_);
  });
  if (plan_) sample->read_only(host::records_in_view(*plan_));
  uint64_t records = 0;
  sample->read_rows([&](host::Row& row) {
    for (const host::Value& value : row)
      if (value) texts.push_back(*value);
    return ++records < kGuessRecords;
  });
  const Encoding chosen = guess_encoding(texts);
  report_note(source_.name() + ": --encoding auto chose " + encoding_name(chosen));
  return chosen;
}

std::unique_ptr<RunInput> InputDatabase::open_run(const host::RecordRun& run) const {
  auto input = std::make_unique<RunInput>();
  input->file_ = open_regular_file(source_.path(), source_.name());
  // Below the splice, where the probe's positions hold, the run's view hides
  // the record blocks that are not rows with the patches a Document uses.
  std::vector<host::BytePatch> patches = patches_;
  const std::vector<host::BytePatch> hidden = host::hidden_record_patches(probe_);
  patches.insert(patches.end(), hidden.begin(), hidden.end());
  BlockFile* view = input->file_.get();
  if (!patches.empty()) {
    input->overlay_ = host::overlay(view, std::move(patches));
    view = input->overlay_.get();
  }
  input->splice_ = host::splice(view, probe_.first_record_pos, run.from);
  // Opening reads the names, which may run on into the records when they are
  // damaged: shown only the run, the names are read in as many bytes as the
  // run's records, and reading a file in runs stays linear in its size.
  host::end_splice_at(input->splice_.get(), end_of(run));
  try {
    input->document_ =
        std::make_unique<host::Document>(filter_, input->splice_.get(), host::RecordsHidden{});
  } catch (const host::NotADatabase&) {
    input->document_.reset();
  }
  host::end_splice_at(input->splice_.get(), host::kWholeTail);
  // Damaged names that run on into the records read differently without
  // the records before the run, or without those after it.
  if (!input->document_ || input->document_->columns() != document_->columns()) return nullptr;
  return input;
}

uint32_t InputDatabase::end_of(const host::RecordRun& run) const {
  const auto after =
      std::upper_bound(probe_.runs.begin(), probe_.runs.end(), run.from,
                       [](uint32_t from, const host::RecordRun& next) { return from < next.from; });
  return after == probe_.runs.end() ? probe_.file_size : after->from;
}

}  // namespace qad::tool
