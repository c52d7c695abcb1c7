// The columns as the writers see them: names made UTF-8 and unique as keys,
// each field's type, places and grouping from the probe. Every front end
// that writes or types rows (the tool's formats, the SQLite extension) takes
// them from here, so a column is named and typed alike everywhere.
#ifndef QAD_TOOL_OUT_COLUMNS_H
#define QAD_TOOL_OUT_COLUMNS_H

#include <vector>

#include "document.h"
#include "encoding.h"
#include "formats/row_writer.h"
#include "options.h"
#include "probe.h"

namespace qad::tool {

std::vector<OutColumn> out_columns(const std::vector<host::Column>& columns,
                                   const host::ProbeResult& probe, Decoder& decoder,
                                   ValueMode values);

}  // namespace qad::tool

#endif  // QAD_TOOL_OUT_COLUMNS_H
