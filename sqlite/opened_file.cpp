#include "opened_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace qad::sqlite {
namespace {

// The bytes of the file read as one run, as the tool cuts them: a run held
// is a few hundred kilobytes, opening one costs little against reading it.
constexpr uint32_t kRunBytes = 256 * 1024;
// Files kept open for a table: a query joining a few databases finds them
// all again, while a table read over a large archive holds few descriptors.
constexpr size_t kMostKept = 8;

constexpr char kRecoverHint[] = ": give recover=1 to read what remains";

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The settings that change what is read from a file.
bool same_reading(const TableSettings& a, const TableSettings& b) {
  return a.file == b.file && a.encoding == b.encoding && a.open.plain == b.open.plain &&
         a.open.recover == b.open.recover && a.open.like == b.open.like;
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

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

OpenedFile::OpenedFile(const host::FilterLibrary& filter, const TableSettings& settings)
    : settings_(settings) {
  if (settings.file.empty())
    throw RowsError("qad: no file given: name the database, as in qad('customers.qad')");
  // Taken before the file is read: a change made while it is opened is
  // seen by the next query.
  identity_ = identity_of(settings.file);
  if (!settings.open.like.empty()) like_identity_ = identity_of(settings.open.like);
  TableSettings cut_into_runs = settings;
  cut_into_runs.open.run_bytes = kRunBytes;
  // A query reads its runs whole, on many threads at once: a system call
  // every 64 KB, not one a filter window, leaves them more of the machine.
  cut_into_runs.open.read_ahead = true;
  opened_ = open_database(filter, cut_into_runs);
  choose_encoding(settings.encoding);
  tool::Decoder decoder(encoding_);
  columns_ =
      tool::out_columns(opened_->document().columns(), opened_->probe(), decoder,
                        settings.open.plain ? tool::ValueMode::Plain : tool::ValueMode::Shown);
}

void OpenedFile::choose_encoding(tool::Encoding asked) {
  encoding_ = asked == tool::Encoding::Auto ? tool::chosen_encoding(*opened_) : asked;
}

const std::vector<uint32_t>& OpenedFile::record_positions() {
  if (!positions_) positions_ = opened_->record_positions();
  return *positions_;
}

bool OpenedFile::unchanged() const {
  return identity_ && identity_ == identity_of(settings_.file) &&
         (settings_.open.like.empty() ||
          (like_identity_ && like_identity_ == identity_of(settings_.open.like)));
}

std::unique_ptr<OpenedFile> OpenedFiles::take(const host::FilterLibrary& filter,
                                              const TableSettings& settings) {
  const auto found = std::find_if(kept_.rbegin(), kept_.rend(), [&](const auto& file) {
    return same_reading(file->settings(), settings);
  });
  if (found != kept_.rend()) {
    std::unique_ptr<OpenedFile> file = std::move(*found);
    kept_.erase(std::next(found).base());
    if (file->unchanged()) return file;
  }
  return std::make_unique<OpenedFile>(filter, settings);
}

void OpenedFiles::give_back(std::unique_ptr<OpenedFile> file) {
  if (!file) return;
  // Two queries at once opened it twice: the one given back last is kept.
  std::erase_if(kept_,
                [&](const auto& kept) { return same_reading(kept->settings(), file->settings()); });
  if (kept_.size() >= kMostKept) kept_.erase(kept_.begin());
  kept_.push_back(std::move(file));
}

}  // namespace qad::sqlite
