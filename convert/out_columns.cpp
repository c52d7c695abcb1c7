/*
 * Joins the document's columns with the probe's fields into the descriptions that writers use,
 * matching the two lists by position.
 */
#include "out_columns.h"

#include <string>
#include <utility>

#include "field_names.h"
#include "typed_value.h"

namespace qad::tool {

std::vector<OutColumn> out_columns(const std::vector<host::Column>& columns,
                                   const host::ProbeResult& probe, Decoder& decoder,
                                   ValueMode values) {
  std::vector<std::string> headers;
  for (const host::Column& column : columns) headers.push_back(decoder.to_utf8(column.name));
  // Made from the decoded names of all columns at once, since a clash shows only across the whole
  // list.
  const std::vector<std::string> keys = host::unique_keys(headers);
  std::vector<OutColumn> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    OutColumn column;
    column.header = headers[i];
    column.key = keys[i];
    column.align = columns[i].align;
    // A column past the probe's fields keeps OutColumn's default type, places and grouping.
    if (i < probe.fields.size()) {
      column.field_type = probe.fields[i].decoded.type;
      column.decimals = host::shown_decimals(probe.fields[i].decoded, probe.settings);
      column.thousands = probe.fields[i].decoded.thousands != 0;
    }
    column.typed = values == ValueMode::Plain;
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace qad::tool
