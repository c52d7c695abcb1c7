// Getting the records out of a damaged file: the structure the filter is
// shown (the file's own blocks, another copy's, or one made from the record
// blocks) and every plausible record block, found by the chain where it
// holds and by the scan of the rest (see file_layout.h). The filter reads the
// plan's head followed by the whole file, one listed record at a time.
#ifndef QAD_HOST_RECOVERY_H
#define QAD_HOST_RECOVERY_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "block_file.h"
#include "block_positions.h"
#include "byte_window.h"
#include "file_layout.h"
#include "probe.h"

namespace qad::host {

// What ends the intact bytes of a cut record.
enum class CutBy : uint8_t {
  EndOfFile,
  Block,  // the header of another block lies in its used bytes
  Zeros,  // zeros run from inside it on through the next header
};

// A record block cut short, by the end of the file or by damage inside it:
// its fields from first_empty on do not lie wholly in its intact bytes, and
// are read empty.
struct CutRecord {
  uint32_t pos = 0;  // file offset of the block's header
  uint32_t first_empty = 0;
  uint32_t fields = 0;
  CutBy by = CutBy::EndOfFile;
  uint32_t intact_end = 0;  // where its intact bytes end: the end of the file, the block, the zeros
  uint64_t number = 0;      // of the record in the chain, from 1; 0 when the chain does not tell
};

// The record block of `fields` fields at pos when the end of the file cuts
// it; nothing when it lies whole in the file, or is no record block.
std::optional<CutRecord> cut_record_at(ByteWindow& in, uint32_t pos, uint32_t fields);

// The record block of `fields` fields at pos whose intact bytes end at
// intact_end, inside its used bytes; nothing when its offset table does not
// lie wholly before it (then no field can be told apart from the damage).
std::optional<CutRecord> cut_record_inside(ByteWindow& in, uint32_t pos, uint32_t fields,
                                           uint32_t intact_end, CutBy by);

// The chain's records that damage cuts inside the file (as the probe found
// them), then its last record block when the end of the file cuts it,
// looked for where the probe saw damage; in file order.
std::vector<CutRecord> find_cut_records(BlockFile* file, const ProbeResult& probe);

// The patches that end a cut record's fields where its last whole field
// ends, so that none is formatted from bytes past its intact ones (the
// filter reads those past the end of the file as -1). shift: where the file
// starts in the view.
std::vector<BytePatch> cut_record_patches(ByteWindow& in, const CutRecord& cut, uint32_t shift = 0);

struct RecoveryPlan {
  // Laid out from the chain start: version, names, descriptor and settings
  // blocks, one record block (the filter opens only a database with one) and
  // the end of the chain.
  std::vector<uint8_t> head;
  BlockPositions records;      // record blocks in the file, in file order
  uint64_t from_chain = 0;     // of them, those the chain reaches
  uint64_t from_scan = 0;      // and those the scan found
  std::string structure_from;  // where the fields, names and settings come from
  // Byte ranges from the chain start on that held nothing readable.
  std::vector<std::pair<uint32_t, uint32_t>> unreadable;
  // Record blocks whose length no longer covers their used bytes (a length
  // zeroed ends the chain there), with the used length they are shown with.
  std::vector<std::pair<uint32_t, uint16_t>> lost_lengths;
  // Record blocks cut short, by the end of the file or by damage inside,
  // with their index in records, and the patches (positions in the file)
  // that read their cut fields empty.
  std::vector<std::pair<CutRecord, size_t>> cut;
  std::vector<BytePatch> cut_patches;
  // The view's positions are 32-bit: when the head and the file together
  // pass them, the view leaves out gap_size bytes from gap_from on, a stretch
  // of the file that no record block uses, and shows what follows earlier.
  uint32_t gap_from = 0;
  uint32_t gap_size = 0;
  // Record blocks that lie past the view's end even so (the file holds no
  // stretch free of records long enough): not read, named in the damage.
  std::vector<uint32_t> past_view;
  FileLayout layout;
};

// Why no plan could be made. what() is one line naming the file concerned.
class RecoveryError : public std::runtime_error {
 public:
  enum class Reason : uint8_t {
    CannotRead,    // a file cannot be opened or its size found
    LikeNotWhole,  // the copy to take the structure from is damaged itself
    NothingFound,  // the damaged file holds no record block
  };

  RecoveryError(Reason reason, std::string file, std::string detail);
  Reason reason() const { return reason_; }
  const std::string& file() const { return file_; }
  const std::string& detail() const { return detail_; }

 private:
  Reason reason_;
  std::string file_;
  std::string detail_;
};

// Plans the recovery of the file at path; with like (non-empty), a whole
// database of the same structure lends its fields, names and settings.
// Throws RecoveryError.
RecoveryPlan plan_recovery(const std::string& path, const std::string& like = {});

// Throws RecoveryError (NothingFound, naming path) unless the filter, reading
// the plan's view, gives a column for every field of the plan's records: a
// row without its fields is never written.
void check_recovered_columns(const RecoveryPlan& plan, size_t columns, const std::string& path);

// What the filter reads for a plan: its head, then every byte of file
// (which must outlive the view) but the plan's gap.
BlockFilePtr recovery_view(const RecoveryPlan& plan, BlockFile* file);

// Where recovery_view shows a position of the file: the plan's record
// blocks are read there (Document::read_only) without a copy of them.
PositionShift view_shift(const RecoveryPlan& plan);

// The plan's record blocks where recovery_view shows them.
BlockPositions records_in_view(const RecoveryPlan& plan);

// The patches of recovery_view that give each record block whose length was
// lost its used length (the filter reads a record's fields within its
// length, so without them such a record would come out empty), and those
// that read the fields of a cut record past the end empty.
std::vector<BytePatch> recovery_patches(const RecoveryPlan& plan);

}  // namespace qad::host

#endif  // QAD_HOST_RECOVERY_H
