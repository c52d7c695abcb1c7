#include "row_pump.h"

namespace qad::tool {
namespace {

// Each value is decoded where it stands: the row then goes to the writer as
// it is.
void decode_row(host::Row& row, const RowDecoding& decoding) {
  for (host::Value& value : row)
    if (value) decoding.decoder.to_utf8_in_place(*value);
  decoding.finish.apply(row);
}

}  // namespace

uint64_t pump_rows(host::Document& document, const RowDecoding& decoding, RowWriter& writer,
                   Progress* progress, RowRange range) {
  uint64_t written = 0;
  if (range.limit == 0) return written;
  document.read_rows([&](host::Row& row) {
    if (range.skip) return --range.skip, true;
    decode_row(row, decoding);
    writer.row(row);
    if (progress) progress->advance();
    return ++written < range.limit;
  });
  return written;
}

}  // namespace qad::tool
