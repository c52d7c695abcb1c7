// What a host learns about a database file without the filter: its version,
// each field's type, the display settings and the number of records. Reads
// the block chain the way the filter does, and every walk of it is bounded.
#ifndef QAD_HOST_PROBE_H
#define QAD_HOST_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_layout.h"
#include "qad_blocks.h"
#include "qad_format.h"
#include "vwqad.h"

namespace qad::host {

struct FieldInfo {
  format::DecodedField decoded{};  // type, align, decimals, thousands
  bool no_name = false;
  uint8_t format_byte = 0;
  uint32_t format_byte_pos = 0;  // file offset of the descriptor's format byte
};

// The settings block as the filter reads it (money_decimals as places).
using DisplaySettings = format::Settings;

enum class ProbeStatus {
  Database,     // every block the filter needs is there (it may be damaged all the same)
  Empty,        // no bytes at all
  NotDatabase,  // nothing in it is a database's (problem says what is missing)
  NoRecords,    // a database without a record block, which the filter cannot open
  // A damaged database that the filter cannot open: a block it needs is lost
  // (problem says which, damage says what was found), while the blocks left
  // say it is one. version, version_from and fields are what those blocks
  // tell; qad recover reads what remains.
  Damaged,
};

struct ProbeResult {
  ProbeStatus status = ProbeStatus::NotDatabase;
  std::string problem;  // for a status other than Database
  uint32_t file_size = 0;
  int version = 0;  // 3 or 4; 0 when nothing tells
  VersionFrom version_from = VersionFrom::Unknown;
  std::vector<FieldInfo> fields;
  DisplaySettings settings;
  uint32_t settings_pos = 0;   // file offset of the settings block
  uint64_t records = 0;        // record blocks in the chain
  uint64_t found_records = 0;  // plausible record blocks the chain does not reach
  // Every sign of damage (see file_layout.h); empty for a whole file.
  std::vector<Damage> damage;
  // Chain records that cannot hold a row soundly (see FileLayout): not to
  // be written.
  BlockPositions not_written;
  // Chain records that damage cuts short inside the file (see FileLayout).
  std::vector<CutInside> cut_inside;
  uint32_t first_record_pos = 0;
  // Runs of records that can be read apart, in file order; filled only when
  // asked for, when the file is whole and when every block the columns are
  // read from comes before the first record (see splice in block_file.h).
  std::vector<RecordRun> runs;
};

// Reads the file through its BlockFile; leaves it positioned at the start.
// Throws LayoutReadError when a read of the file is refused, the layout's
// or a later one of the structure blocks (std::runtime_error when the
// file's size cannot be found).
// With run_bytes, the records are also cut into runs of about that many
// bytes of the file, and the chain of a file BlockFile is walked on up to
// threads threads (see LayoutOptions::threads).
ProbeResult probe(BlockFile* file, uint32_t run_bytes = 0, unsigned threads = 1);

// The structure alone, from the chain up to its first record block: for
// planning, where the records are read (and their damage found) later. It
// reads a few blocks of the file, not all of it; records stays 0 and runs
// empty, and damage holds only what the head shows. A file whose structure
// is not all before its first record is probed whole.
ProbeResult probe_head(BlockFile* file);

const char* field_type_name(uint16_t type);

}  // namespace qad::host

#endif  // QAD_HOST_PROBE_H
