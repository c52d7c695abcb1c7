// Names for JSON keys, SQL columns and DataFrame columns, made from the
// stored field names: control characters become "_", spaces around a name
// are dropped, an empty name becomes field_N (N its 1-based position), and a
// name already taken, whatever its ASCII case, gets the first free suffix
// _2, _3, ... (the rule qad's help and docs/qad.md describe).
#ifndef QAD_HOST_FIELD_NAMES_H
#define QAD_HOST_FIELD_NAMES_H

#include <string>
#include <vector>

namespace qad::host {

// names: the stored names already in UTF-8, in field order.
std::vector<std::string> unique_keys(const std::vector<std::string>& names);

}  // namespace qad::host

#endif  // QAD_HOST_FIELD_NAMES_H
