// What the tool says of a damaged database the filter does not open (told
// apart by host::classify_file): find, info and batch list it as damaged,
// as doctor calls it.
#ifndef QAD_TOOL_DAMAGED_INPUT_H
#define QAD_TOOL_DAMAGED_INPUT_H

#include <string>
#include <vector>

#include "file_layout.h"

namespace qad::tool {

// The damage in the sentence every front end says (host::damage_sentence),
// why nothing was read (the probe's problem:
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
