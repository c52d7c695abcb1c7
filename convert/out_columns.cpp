#include "out_columns.h"

#include <string>
#include <utility>

#include "field_names.h"
#include "qad_format.h"

namespace qad::tool {
namespace {

namespace f = qad::format;

// The places a number or money column shows.
uint8_t decimals_of(const host::FieldInfo& field, const host::ProbeResult& probe) {
  if (field.decoded.type == f::TYPE_MONEY) return probe.settings.money_decimals;
  return field.decoded.type == f::TYPE_NUMBER ? field.decoded.decimals : 0;
}

}  // namespace

std::vector<OutColumn> out_columns(const std::vector<host::Column>& columns,
                                   const host::ProbeResult& probe, Decoder& decoder,
                                   ValueMode values) {
  std::vector<std::string> headers;
  for (const host::Column& column : columns) headers.push_back(decoder.to_utf8(column.name));
  const std::vector<std::string> keys = host::unique_keys(headers);
  std::vector<OutColumn> out;
  for (size_t i = 0; i < columns.size(); ++i) {
    OutColumn column;
    column.header = headers[i];
    column.key = keys[i];
    column.align = columns[i].align;
    if (i < probe.fields.size()) {
      column.field_type = probe.fields[i].decoded.type;
      column.decimals = decimals_of(probe.fields[i], probe);
      column.thousands = probe.fields[i].decoded.thousands != 0;
    }
    column.typed = values == ValueMode::Plain;
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace qad::tool
