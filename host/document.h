// One database document read through the filter: its columns, then its rows
// streamed one at a time. Each Document has its own QadProc and CharFile, so
// several may be read on several threads at once.
#ifndef QAD_HOST_DOCUMENT_H
#define QAD_HOST_DOCUMENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_file.h"
#include "block_positions.h"
#include "filter_library.h"
#include "vwqad.h"

namespace qad::host {

struct ProbeResult;

enum class Align : uint8_t {
  Left = VW_ALIGN_LEFT,
  Right = VW_ALIGN_RIGHT,
  Center = VW_ALIGN_CENTER
};

// "left", "right" or "center".
const char* align_name(Align align);

struct Column {
  std::string name;  // the bytes stored in the file
  bool text = true;  // announced as text (first text type) rather than other
  Align align = Align::Left;

  bool operator==(const Column&) const = default;
};

// A value as the filter formatted it, in the file's code page; nullopt for an
// empty number, money, date or time.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// The filter's open refused the file (VW_RESULT_NOT_A_DATABASE): not a
// database it can read.
class NotADatabase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read of the file failed while the filter read it: the filter takes a
// refused read for the end of the data, so what it gave is not all the
// file holds. what() says where and why, "cannot read at byte N: ...".
class ReadFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Says that the view given to a Document already hides the record blocks
// that are not rows (hidden_record_patches, applied below a splice or with
// other patches in one overlay).
struct RecordsHidden {};

// A record block too short to hold its own table of field offsets
// (ProbeResult::not_written) is not a row: read, it would give a row of
// values from bytes that belong to other blocks, so that a small file could
// give rows without end. A Document never hands such a block over. Of the
// record block that the end of the file cuts, it hands over the fields that
// lie wholly in the file, and the others empty (cut_record_patches).
class Document {
 public:
  // Opens the database on file, which must outlive the Document, and reads
  // its columns. Throws NotADatabase, ReadFailed, or std::bad_alloc when the
  // filter cannot allocate its records. Every read below throws ReadFailed
  // once a read of the file (below the views of block_file.h) has failed. The first form probes the
  // file for the record blocks that are not rows (a walk of the file; std::runtime_error when it
  // cannot be read); the second takes them from a probe of this file; the third from the view
  // itself.
  Document(const FilterLibrary& filter, BlockFile* file);
  Document(const FilterLibrary& filter, BlockFile* file, const ProbeResult& probe);
  Document(const FilterLibrary& filter, BlockFile* view, RecordsHidden);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::vector<Column>& columns() const;

  // Hands each record, in file order, to on_row until it returns false or
  // the records end; returns the number handed over. A later call goes on
  // with the next record. The Row is reused: copy what you keep, or swap a
  // value out for a spare one (even an empty optional) to keep it without a
  // copy. An exception from on_row stops the read and is rethrown here.
  uint64_t read_rows(const std::function<bool(Row&)>& on_row);

  // All records have been read.
  bool finished() const;

  // The file offset of the record block of the row being handed over (in
  // the view the document reads), valid inside on_row.
  uint32_t row_position() const;

  // From now on read_rows reads these records, in this order, each through
  // the filter's single-record read, instead of walking the chain. A
  // position of a block that is not a row gives none.
  void read_only(BlockPositions positions);
  // The same of positions held elsewhere (a recovery plan's), each read where
  // shift puts it in the view: they are not held twice.
  void read_only(std::shared_ptr<const BlockPositions> positions, PositionShift shift);

  // From now on only the values of the columns marked (by position) are
  // filled in, for a reader that uses a few columns: another column has no
  // value, and the filter neither reads nor lays it out. A column past the
  // marks is filled in.
  void fill_only(std::vector<bool> columns);

  // Reads the one record whose block starts at position, through the
  // filter's single-record read, and hands its row to on_row; false when the
  // filter gave no row or the block is not a row. Leaves the walk of
  // read_rows as it was.
  bool read_record(uint32_t position, const std::function<bool(Row&)>& on_row);

  // What the output routines fill; defined where they are.
  struct State;

 private:
  uint64_t read_listed(const std::function<bool(Row&)>& on_row);
  void open(const FilterLibrary& filter, BlockFile* view);

  std::unique_ptr<State> state_;
};

}  // namespace qad::host

#endif  // QAD_HOST_DOCUMENT_H
