// A database file block by block: the chain as the filter walks it, the
// blocks a scan finds in the bytes the chain does not account for, and every
// sign of damage met on the way. The probe reads it for every command that
// opens a database; doctor shows it and recover reads the records it finds.
//
// A record block is plausible when its header and offset table agree with
// each other and with the database: kind 1, a used length that holds the
// header and the table and stays within the length and the file, a data
// start right after the table, end offsets that never go back and a last
// field that ends within the used length. The number of fields is the
// descriptors' (or another copy's); when neither is known it is the number
// that most record blocks claim, two at least.
//
// A block that only the scan finds must be backed by more than its own
// header, so that random bytes never make a database: a neighbour that
// chains to it (a plausible block whose length leads to it, or the chain
// ending on it), a plausible block its own length leads to, or, for a record
// block, a field count that the chain's own descriptors (or another copy)
// give.
#ifndef QAD_HOST_FILE_LAYOUT_H
#define QAD_HOST_FILE_LAYOUT_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_file.h"
#include "block_positions.h"
#include "byte_window.h"
#include "qad_blocks.h"

namespace qad::host {

enum class DamageKind : uint8_t {
  ChainEndsEarly,         // the chain ends while plausible record blocks follow
  ChainPastEnd,           // the chain runs past the end of the file: cut short
  ChainWraps,             // a step would pass 4 GiB
  ChainUnreadable,        // a header could not be read
  RecordsPassedOver,      // plausible record blocks where the chain does not go
  RecordTableDoesNotFit,  // a record block whose offset table does not fit it
  RecordTooShort,         // one too short to hold its own offset table: not written
  StructureMissing,       // no version, descriptor, names or settings block
  StructureInconsistent,  // those blocks disagree with each other or with the records
  EndMarkMissing,         // the chain runs to the very end of the file without its end mark
  RecordNotSound,         // a chain record whose fields lie outside its own bytes: not written
};

// A short name: "chain ends early", "records passed over", ...
const char* damage_name(DamageKind kind);

struct Damage {
  DamageKind kind = DamageKind::ChainPastEnd;
  uint32_t offset = 0;  // the first place it was seen
  uint64_t count = 1;   // places it was seen (record blocks, for the record kinds)
  std::string what;     // one phrase for a person
};

struct LayoutBlock {
  format::BlockHeader header;
  bool in_chain = false;
  format::RecordFault fault = format::RecordFault::None;  // record blocks only
};

// The first block of each kind the filter looks for.
struct Structure {
  std::optional<uint32_t> version, names_v3, names_v4, descriptors, settings;
  uint16_t descriptors_used = 0;
  uint16_t settings_used = 0;
};

enum class FieldsFrom : uint8_t { Descriptors, Given, Records, Unknown };

// Where the layout version was read: the version block's byte, or, when it
// is lost, the kind of the names block or the size of a field descriptor.
enum class VersionFrom : uint8_t { VersionBlock, NamesBlock, Descriptors, Unknown };

// "the version block", "the names block", "the descriptors", "nowhere".
const char* version_from_text(VersionFrom from);

// A chain record cut short inside the file: the header of a record block
// the scan found lies in its used bytes, or zeros run from inside it on
// through the next header. Its bytes are whole up to intact_end.
struct CutInside {
  uint32_t record = 0;
  uint32_t intact_end = 0;
  uint64_t number = 0;  // of the record in the chain, from 1
  bool by_zeros = false;
};

// Consecutive records of the chain: the record block at from and the ones
// after it, records in all, the first of them the first_record'th of the file.
struct RecordRun {
  uint32_t from = 0;
  uint64_t first_record = 0;
  uint64_t records = 0;
};

struct FileLayout;

struct LayoutOptions {
  bool list_blocks = false;  // keep every block in FileLayout::blocks
  // Every block, in file order, handed over once the rest of the layout is
  // read (a second walk of the chain and scan of the bytes it leaves), so
  // that nothing is held per block. The layout handed with it is the whole
  // one. When blocks are listed (this, or list_blocks), a second reading
  // that finds other blocks than the first throws LayoutReadError: a
  // listing is never silently short.
  std::function<void(const FileLayout&, const LayoutBlock&)> on_block;
  // Fields of a record, known from another copy of the database.
  std::optional<uint32_t> fields;
  // When not 0, the chain's record blocks are cut into runs (FileLayout::runs)
  // of about this many bytes of the file.
  uint32_t run_bytes = 0;
  // Walk the chain up to its first record block only, and scan nothing: the
  // structure alone, for a reader that finds the records' damage later.
  bool head_only = false;
  // More than one: a long chain of record blocks is walked in pieces on
  // this many threads, each reading through a BlockFile of its own from
  // another_reader, the pieces then taken in order; the layout is the one a
  // walk on one thread reads. Where a piece's walk meets anything but sound
  // record blocks, the rest is walked on one thread.
  unsigned threads = 1;
  std::function<BlockFilePtr()> another_reader;
};

struct FileLayout {
  uint32_t file_size = 0;
  format::ChainStop stop;
  Structure chain;  // blocks the chain reaches
  Structure found;  // plausible ones the chain does not reach
  std::optional<uint32_t> first_record;
  bool v4 = false;
  VersionFrom version_from = VersionFrom::Unknown;
  std::optional<uint32_t> fields;
  FieldsFrom fields_from = FieldsFrom::Unknown;
  uint64_t chain_records = 0;  // record blocks the chain reaches
  uint64_t chain_plausible = 0;
  uint64_t found_records = 0;  // plausible record blocks beside the chain
  // The blocks a listing hands over, counted by kind byte: those of the
  // chain, and the record blocks the scan finds.
  std::map<uint8_t, uint64_t> blocks_by_kind;
  // Chain records that cannot hold a row soundly, in chain order: too short
  // for their own offset table, or with fields that lie outside their own
  // bytes (in the next blocks). Not written: each row must cost its own
  // bytes of the file, or a few bytes could make rows without end.
  BlockPositions not_written;
  std::vector<CutInside> cut_inside;  // by record
  // With run_bytes, every record block of the chain in runs: a run opens at
  // a record block once the open one spans run_bytes.
  std::vector<RecordRun> runs;
  std::vector<Damage> damage;
  std::vector<LayoutBlock> blocks;  // with list_blocks, in file order

  bool whole() const { return damage.empty(); }
  // Whether the blocks say this is a database, whole or damaged: the chain
  // holds the version block and two more of the structure, or plausible
  // record blocks of a known field count are there.
  bool is_database() const;
};

// The file could not be read through: a read of it failed (bytes not seen
// are not taken for damage), or its blocks changed while they were listed.
class LayoutReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws LayoutReadError when a read of the file fails.
FileLayout read_layout(ByteWindow& in, const LayoutOptions& options = {});

// Throws LayoutReadError, "cannot read at byte N: ...", once a read through
// in has been refused: whatever was read of the bytes behind it is not the
// file's. Every reading of a file outside the layout's walk ends with it.
void stop_on_failed_read(const ByteWindow& in);

}  // namespace qad::host

#endif  // QAD_HOST_FILE_LAYOUT_H
