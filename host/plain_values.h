// Display settings that make the filter lay values out plainly: dates as
// yyyy-mm-dd, times as 24-hour H:MM, "." as the decimal mark, no currency
// symbol and no thousands grouping. They are shown to the filter through an
// overlay BlockFile, so the filter still does all the formatting.
#ifndef QAD_HOST_PLAIN_VALUES_H
#define QAD_HOST_PLAIN_VALUES_H

#include <cstdint>
#include <vector>

#include "block_file.h"
#include "probe.h"

namespace qad::host {

// The format code that shows the same decimals as code without grouping.
uint8_t ungrouped_code(uint8_t code);

// The bytes to show in place of the stored ones, at the positions the probe
// found; an empty list when the probe found no database.
std::vector<BytePatch> plain_value_patches(const ProbeResult& probe);

}  // namespace qad::host

#endif  // QAD_HOST_PLAIN_VALUES_H
