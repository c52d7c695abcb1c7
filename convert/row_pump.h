// The one loop that takes the filter's rows to a row writer: every way of
// exporting (one thread, a run on a worker, the rest after a run that does
// not read apart) goes through it.
#ifndef QAD_TOOL_ROW_PUMP_H
#define QAD_TOOL_ROW_PUMP_H

#include <cstdint>
#include <limits>

#include "document.h"
#include "encoding.h"
#include "formats/row_writer.h"
#include "plain_values.h"
#include "progress.h"

namespace qad::tool {

// How the filter's values become the writers': the code page's text in
// UTF-8, plain dates and times finished.
struct RowDecoding {
  Decoder& decoder;
  const host::PlainFinish& finish;
};

// Which of a document's records are written: the first skip are passed
// over, then at most limit are written.
struct RowRange {
  uint64_t skip = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
};

// Writes the document's records in range through writer; returns the rows
// written. progress, if given, advances once per row.
uint64_t pump_rows(host::Document& document, const RowDecoding& decoding, RowWriter& writer,
                   Progress* progress, RowRange range = {});

}  // namespace qad::tool

#endif  // QAD_TOOL_ROW_PUMP_H
