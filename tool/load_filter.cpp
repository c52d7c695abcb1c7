#include "load_filter.h"

#include <string>
#include <string_view>

#include "tool_error.h"

namespace qad::tool {

host::FilterLibrary load_filter(const GlobalOptions& options) {
  try {
    return host::FilterLibrary::load(options.filter_path);
  } catch (const host::FilterLibraryError& error) {
    // The library's advice names the tool's way of passing the path.
    std::string message = error.what();
    constexpr std::string_view kLibraryAdvice = "or pass the path";
    if (message.ends_with(kLibraryAdvice))
      message.replace(message.size() - kLibraryAdvice.size(), kLibraryAdvice.size(),
                      "or give --filter PATH");
    throw FilterError(message);
  }
}

}  // namespace qad::tool
