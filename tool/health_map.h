// The picture doctor draws of a file: one strip of its blocks, coloured by
// kind, with the blocks the chain misses and the damaged ones marked, and a
// legend.
#ifndef QAD_TOOL_HEALTH_MAP_H
#define QAD_TOOL_HEALTH_MAP_H

#include <string>

#include "file_layout.h"

namespace qad::tool {

// An SVG document; layout must list its blocks.
std::string health_map_svg(const std::string& title, const host::FileLayout& layout);

}  // namespace qad::tool

#endif  // QAD_TOOL_HEALTH_MAP_H
