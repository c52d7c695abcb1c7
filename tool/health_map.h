// The picture doctor draws of a file: one strip of its blocks, coloured by
// kind, with the blocks the chain misses and the damaged ones marked, and a
// legend.
#ifndef QAD_TOOL_HEALTH_MAP_H
#define QAD_TOOL_HEALTH_MAP_H

#include <cstdint>
#include <memory>
#include <string>

#include "file_layout.h"

namespace qad::tool {

// Drawn from the blocks as the layout hands them over (LayoutOptions::
// on_block), so that none is held: the strip has a bounded number of cells.
class HealthMap {
 public:
  explicit HealthMap(uint32_t file_size);
  ~HealthMap();
  HealthMap(const HealthMap&) = delete;
  HealthMap& operator=(const HealthMap&) = delete;

  void add(const host::LayoutBlock& block);
  // An SVG document, once every block is added; once.
  std::string svg(const std::string& title, const host::FileLayout& layout);

  class Cells;  // the strip's cells, defined where they are drawn

 private:
  std::unique_ptr<Cells> cells_;
};

}  // namespace qad::tool

#endif  // QAD_TOOL_HEALTH_MAP_H
