// What a file met below a folder is, told the one way every front end tells
// it: a database whole or damaged, no database, or a file that cannot be
// opened; and the sentences the front ends say of a file's damage.
#ifndef QAD_HOST_DATABASE_FILES_H
#define QAD_HOST_DATABASE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_layout.h"
#include "probe.h"
#include "recovery.h"

namespace qad::host {

enum class FileKind : uint8_t {
  Whole,        // the blocks the filter needs are there and nothing is damaged
  Damaged,      // the blocks of a database, damaged (whether or not the filter opens it)
  NotDatabase,  // empty, nothing of a database, or one without records (problem says)
  CannotOpen,   // not a regular file, or it cannot be read
};

struct FileClass {
  FileKind kind = FileKind::CannotOpen;
  ProbeResult probe;  // the whole file's, unless it cannot be opened
};

// Probes the whole file; never throws.
FileClass classify_file(const std::string& path);

// Whether a file below a searched folder is taken as a database: its head
// has the blocks of one, even if it then proves damaged or empty of records
// (reading it reports that). The head of a database tells; other files are
// probed whole. A file that is not regular or cannot be opened is not
// taken. Never throws.
bool looks_like_database(const std::string& path);

// The first fault with its offset, and how many more: "the chain ends ...
// (at offset 3701; and 2 more)"; empty for a whole file.
std::string damage_summary(const std::vector<Damage>& damage);

// The sentence every front end says of a damaged file it reads: "damaged:",
// the first damage and how many more were found, "damaged: the chain ends
// ... (and 2 more)"; empty for a whole file.
std::string damage_sentence(const std::vector<Damage>& damage);

// The record (number, counted from 1) cut short, by the end of the file or
// by damage, and the fields that read empty by the column names: "record 7
// at byte 3701 is cut by the end of the file: fields 'Age'..'Price' are
// empty", "... is cut by the block at byte 3750: ...".
std::string cut_record_text(uint64_t number, const CutRecord& record,
                            const std::vector<std::string>& names);

}  // namespace qad::host

#endif  // QAD_HOST_DATABASE_FILES_H
