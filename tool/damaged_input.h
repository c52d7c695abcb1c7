// A file the filter does not open, told apart: a damaged database (the
// blocks of one are there) or no database at all. find, info and batch list
// the first as damaged, as doctor calls it, and pass over the second.
#ifndef QAD_TOOL_DAMAGED_INPUT_H
#define QAD_TOOL_DAMAGED_INPUT_H

#include <optional>
#include <string>
#include <vector>

#include "probe.h"

namespace qad::tool {

// Damaged, and a database all the same, as the probe tells from its blocks
// (whether or not the filter can open it).
bool is_damaged_database(const host::ProbeResult& probe);

// The probe of a regular file when it is a damaged database; never throws.
std::optional<host::ProbeResult> probe_damaged_database(const std::string& path);

// The first fault with its offset, and how many more: "the chain ends ...
// (at offset 3701; and 2 more)".
std::string damage_summary(const std::vector<host::Damage>& damage);

// "damaged: " and the summary, why nothing was read (the probe's problem:
// "no version block"), and that recover reads what remains: for a manifest
// row.
std::string unreadable_damage_text(const std::vector<host::Damage>& damage,
                                   const std::string& problem);
// The same as one line naming the input.
std::string unreadable_damage_warning(const std::string& input,
                                      const std::vector<host::Damage>& damage,
                                      const std::string& problem);

}  // namespace qad::tool

#endif  // QAD_TOOL_DAMAGED_INPUT_H
