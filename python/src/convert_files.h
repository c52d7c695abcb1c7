// The conversion library as the module's functions: the format table,
// batch's naming of outputs, and the conversion of one file into one output,
// for qad.dask.convert_many.
#ifndef QAD_PYTHON_CONVERT_FILES_H
#define QAD_PYTHON_CONVERT_FILES_H

#include <pybind11/pybind11.h>

namespace qad::python {

void add_conversion(pybind11::module_& module);

}  // namespace qad::python

#endif  // QAD_PYTHON_CONVERT_FILES_H
