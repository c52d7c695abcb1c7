// A database file opened once for the queries of a table: probed, its code
// page chosen and its columns named, then kept while the file stays as it
// was, so that a query does not probe the file again. Whether it is the same
// is told by what stat says of it (device, inode, size, times of change).
#ifndef QAD_SQLITE_OPENED_FILE_H
#define QAD_SQLITE_OPENED_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding.h"
#include "filter_library.h"
#include "opened_database.h"
#include "out_columns.h"
#include "table_settings.h"

namespace qad::sqlite {

// A file that cannot be read as asked, one line starting "qad:".
class RowsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What stat says of a file that changes when the file does.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const;
};

// Nothing when the file cannot be stat'ed (gone, unreadable folder).
std::optional<FileIdentity> identity_of(const std::string& path);

class OpenedFile {
 public:
  // Throws RowsError: the file cannot be opened, is no database, or is
  // damaged and recover was not asked for.
  OpenedFile(const host::FilterLibrary& filter, const TableSettings& settings);

  const TableSettings& settings() const { return settings_; }
  host::OpenedDatabase& database() { return *opened_; }
  const host::OpenedDatabase& database() const { return *opened_; }
  tool::Encoding encoding() const { return encoding_; }
  // Named and typed as the sqlite format names and types them.
  const std::vector<tool::OutColumn>& columns() const { return columns_; }
  // Where each record starts, found when first asked for.
  const std::vector<uint32_t>& record_positions();
  // The file and the one its structure is borrowed from are as they were
  // when it was opened.
  bool unchanged() const;

 private:
  void choose_encoding(tool::Encoding asked);

  TableSettings settings_;
  std::optional<FileIdentity> identity_;  // of the file, taken before it was opened
  std::optional<FileIdentity> like_identity_;
  std::unique_ptr<host::OpenedDatabase> opened_;
  tool::Encoding encoding_ = tool::Encoding::Raw;
  std::vector<tool::OutColumn> columns_;
  std::optional<std::vector<uint32_t>> positions_;
};

// The files a table opened lately, each handed to one query at a time
// (a query reads its file's view, which two at once would disturb).
class OpenedFiles {
 public:
  // A file opened earlier with the same settings that is unchanged since,
  // or the file opened now. Throws RowsError.
  std::unique_ptr<OpenedFile> take(const host::FilterLibrary& filter,
                                   const TableSettings& settings);
  // Kept for the next query; the one used longest ago goes when too many are.
  void give_back(std::unique_ptr<OpenedFile> file);

 private:
  std::vector<std::unique_ptr<OpenedFile>> kept_;  // the latest given back last
};

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_OPENED_FILE_H
