#include "load_filter.h"

#include "tool_error.h"

namespace qad::tool {

host::FilterLibrary load_filter(const GlobalOptions& options) {
  try {
    return host::FilterLibrary::load(options.filter_path);
  } catch (const host::FilterLibraryError& error) {
    throw FilterError(error.what());
  }
}

}  // namespace qad::tool
