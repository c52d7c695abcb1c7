// Names for JSON keys and SQL columns, made from the stored field names by
// the rule documented in kNamingRuleHelp (options.h).
#ifndef QAD_TOOL_FIELD_NAMES_H
#define QAD_TOOL_FIELD_NAMES_H

#include <string>
#include <vector>

namespace qad::tool {

// names: the stored names already in UTF-8, in field order.
std::vector<std::string> unique_keys(const std::vector<std::string>& names);

}  // namespace qad::tool

#endif  // QAD_TOOL_FIELD_NAMES_H
