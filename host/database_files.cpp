/*
 * Judges a file by its probe and puts its damage into words. classify_file probes the whole file
 * and passes the result through kind_of, while looks_like_database needs only a yes or no and asks
 * probe_head. Both check with stat before opening and turn a std::exception into an answer. The
 * text functions below them open no file: they format damage and cut records the caller already
 * holds.
 */
#include "database_files.h"

#include <sys/stat.h>

#include <exception>

#include "block_file.h"

namespace qad::host {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Damaged, and a database all the same, as the probe tells from its blocks.
bool is_damaged_database(const ProbeResult& probe) {
  switch (probe.status) {
    case ProbeStatus::Damaged: return true;
    case ProbeStatus::Database:
    case ProbeStatus::NoRecords: return !probe.damage.empty();
    case ProbeStatus::Empty:
    case ProbeStatus::NotDatabase: return false;
  }
  return false;
}

// Damage is tested first, so a Database status with even one damage entry gives Damaged, not
// Whole. NoRecords without damage falls through to NotDatabase.
FileKind kind_of(const ProbeResult& probe) {
  if (is_damaged_database(probe)) return FileKind::Damaged;
  return probe.status == ProbeStatus::Database ? FileKind::Whole : FileKind::NotDatabase;
}

// What cut a record short, for a person.
std::string cut_by_text(const CutRecord& record) {
  switch (record.by) {
    case CutBy::EndOfFile: return "the end of the file";
    case CutBy::Block: return "the block at byte " + std::to_string(record.intact_end);
    case CutBy::Zeros: return "zeroed bytes from byte " + std::to_string(record.intact_end);
  }
  return "damage";
}

}  // namespace

FileClass classify_file(const std::string& path) {
  FileClass file;
  // The untouched FileClass already says CannotOpen, with an empty probe.
  if (!is_regular_file(path)) return file;
  try {
    const BlockFilePtr opened = open_file(path);
    file.probe = probe(opened.get());
    file.kind = kind_of(file.probe);
  } catch (const std::exception&) {
    file.kind = FileKind::CannotOpen;
  }
  return file;
}

bool looks_like_database(const std::string& path) {
  if (!is_regular_file(path)) return false;  // a FIFO would block the open
  try {
    const BlockFilePtr file = open_file(path);
    const ProbeStatus status = probe_head(file.get()).status;
    return status != ProbeStatus::NotDatabase && status != ProbeStatus::Empty;
  } catch (const std::exception&) {
    return false;
  }
}

std::string damage_summary(const std::vector<Damage>& damage) {
  if (damage.empty()) return {};
  std::string text = damage.front().what + " (at offset " + std::to_string(damage.front().offset);
  if (damage.size() > 1) text += "; and " + std::to_string(damage.size() - 1) + " more";
  return text + ")";
}

std::string damage_sentence(const std::vector<Damage>& damage) {
  if (damage.empty()) return {};
  std::string line = "damaged: " + damage.front().what;
  if (damage.size() > 1) line += " (and " + std::to_string(damage.size() - 1) + " more)";
  return line;
}

std::string cut_record_text(uint64_t number, const CutRecord& record,
                            const std::vector<std::string>& names) {
  std::string text = "record " + std::to_string(number) + " at byte " + std::to_string(record.pos) +
                     " is cut by " + cut_by_text(record) + ": ";
  const uint32_t first = record.first_empty;
  // With fields at 0 this wraps to the largest uint32_t, but the first test below then holds and
  // returns before last is used as an index.
  const uint32_t last = record.fields - 1;
  // Past this test both first and last are valid indexes into names, which named relies on, as it
  // does not check.
  if (first >= record.fields || first >= names.size() || last >= names.size())
    return text + "all its fields lie in the file";
  const auto named = [&names](uint32_t i) { return "'" + names[i] + "'"; };
  // With first_empty 2 and 5 fields, last is 4 and the text names columns 2 to 4; with first_empty
  // 4 it names one.
  if (first == last) return text + "field " + named(first) + " is empty";
  return text + "fields " + named(first) + ".." + named(last) + " are empty";
}

}  // namespace qad::host
