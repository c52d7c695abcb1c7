// The filter library as every subcommand loads it.
#ifndef QAD_TOOL_LOAD_FILTER_H
#define QAD_TOOL_LOAD_FILTER_H

#include "command_options.h"
#include "filter_library.h"

namespace qad::tool {

// Throws FilterError when the library is missing or unfit.
host::FilterLibrary load_filter(const GlobalOptions& options);

}  // namespace qad::tool

#endif  // QAD_TOOL_LOAD_FILTER_H
