// The structure blocks a damaged file has lost, made anew for its records:
// every field read as text and named field_1, field_2, ..., and the
// settings of a new database, laid out as a file lays them out.
#ifndef QAD_HOST_MADE_STRUCTURE_H
#define QAD_HOST_MADE_STRUCTURE_H

#include <cstdint>
#include <vector>

namespace qad::host {

// The bytes of the blocks of one kind (version, names of the layout,
// descriptors or settings) of a database of `fields` fields, one after
// another from the first header on: version-3 names run on into further
// names blocks, and descriptors too many for one block's length are
// bridged. fields is at most format::max_fields(v4).
std::vector<uint8_t> made_blocks(uint8_t kind, uint32_t fields, bool v4);

}  // namespace qad::host

#endif  // QAD_HOST_MADE_STRUCTURE_H
