// A database given as a FIFO, a device or another file that cannot seek:
// copied as qad copies standard input, by the same code and under the same
// limits, so that both read such an input alike.
#ifndef QAD_PYTHON_STREAM_INPUT_H
#define QAD_PYTHON_STREAM_INPUT_H

#include <pybind11/pybind11.h>

namespace qad::python {

void add_stream_input(pybind11::module_& module);

}  // namespace qad::python

#endif  // QAD_PYTHON_STREAM_INPUT_H
