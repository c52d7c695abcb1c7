/*
 * Tells damaged databases from other files and words the messages about them.
 * probe_damaged_database probes a path and keeps the result only if is_damaged_database accepts
 * it; the text functions build on damage_summary.
 */
#include "damaged_input.h"

#include "block_file.h"
#include "file_walk.h"

namespace qad::tool {

// Databases with or without records count only if the probe listed damage; Empty and NotDatabase
// never do.
bool is_damaged_database(const host::ProbeResult& probe) {
  switch (probe.status) {
    case host::ProbeStatus::Damaged: return true;
    case host::ProbeStatus::Database:
    case host::ProbeStatus::NoRecords: return !probe.damage.empty();
    case host::ProbeStatus::Empty:
    case host::ProbeStatus::NotDatabase: return false;
  }
  return false;
}

// nullopt covers a path that is no regular file, a probe that shows no damaged database, and a
// failure to open or read.
std::optional<host::ProbeResult> probe_damaged_database(const std::string& path) {
  if (!is_regular_file(path)) return std::nullopt;
  try {
    const host::BlockFilePtr file = host::open_file(path);
    host::ProbeResult probe = host::probe(file.get());
    if (is_damaged_database(probe)) return probe;
  } catch (const std::exception&) {
    // Unreadable is not damaged: the caller reports why it could not open.
  }
  return std::nullopt;
}

std::string damage_summary(const std::vector<host::Damage>& damage) {
  if (damage.empty()) return {};
  // The parenthesis stays open until the return, so the count of further faults fits inside: three
  // faults give "(at offset 3701; and 2 more)".
  std::string text = damage.front().what + " (at offset " + std::to_string(damage.front().offset);
  if (damage.size() > 1) text += "; and " + std::to_string(damage.size() - 1) + " more";
  return text + ")";
}

// Expects at least one fault, since an empty list leaves the summary blank.
std::string unreadable_damage_text(const std::vector<host::Damage>& damage,
                                   const std::string& problem) {
  return "damaged: " + damage_summary(damage) + "; nothing could be read (" + problem +
         "); qad recover reads what remains";
}

std::string unreadable_damage_warning(const std::string& input,
                                      const std::vector<host::Damage>& damage,
                                      const std::string& problem) {
  return input + ": damaged: " + damage_summary(damage) + "; nothing could be read (" + problem +
         "); qad recover " + input + " reads what remains";
}

}  // namespace qad::tool
