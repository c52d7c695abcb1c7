// A cell as SQLite is given it: NULL, an integer, a real or a text.
#ifndef QAD_SQLITE_CELLS_H
#define QAD_SQLITE_CELLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qad::sqlite {

enum class CellKind : uint8_t { Null, Integer, Real, Text };

struct Cell {
  CellKind kind = CellKind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // Text: UTF-8 (bytes as stored for encoding raw)
};

using CellRow = std::vector<Cell>;

}  // namespace qad::sqlite

#endif  // QAD_SQLITE_CELLS_H
