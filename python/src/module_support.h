// What the parts of the extension module share: the filter libraries it
// has loaded, and paths and texts as Python gives and takes them.
#ifndef QAD_PYTHON_MODULE_SUPPORT_H
#define QAD_PYTHON_MODULE_SUPPORT_H

#include <pybind11/pybind11.h>

#include <string>

#include "filter_library.h"

namespace qad::python {

// The filter at explicit_path (empty: $QAD_FILTER, then the loader's
// search), loaded on first use. Under the interpreter's lock.
const host::FilterLibrary& filter_library(const std::string& explicit_path);
// Throws ValueError for a path holding a NUL byte.
void refuse_nul(const std::string& path);
// text decoded as os.fsdecode decodes a file name.
pybind11::str os_text(const std::string& text);

}  // namespace qad::python

#endif  // QAD_PYTHON_MODULE_SUPPORT_H
