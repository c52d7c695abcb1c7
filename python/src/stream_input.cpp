#include "stream_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "database_reader.h"
#include "input_database.h"
#include "module_support.h"
#include "stream_look.h"

namespace py = pybind11;

namespace qad::python {
namespace {

// Where the copy goes, as messages name it: an anonymous file in memory.
constexpr char kCopyPlace[] = "memory";

[[noreturn]] void raise_os_error(int errno_value, const std::string& text) {
  PyErr_SetObject(PyExc_OSError, py::make_tuple(errno_value, os_text(text)).ptr());
  throw py::error_already_set();
}

// What stopped the copy, raised as the package's exception for it.
[[noreturn]] void refuse(const tool::StreamCopy& copy, const std::string& name) {
  const std::string text =
      name + ": " + tool::copy_problem(copy, tool::kLongestDatabase, kCopyPlace);
  switch (copy.outcome) {
    case tool::StreamCopy::Outcome::NotWanted: throw NotADatabaseError(text);
    case tool::StreamCopy::Outcome::TooLong: throw py::value_error("qad: " + text);
    case tool::StreamCopy::Outcome::NoRoom: raise_os_error(ENOSPC, "qad: " + text);
    case tool::StreamCopy::Outcome::ReadFailed:
    case tool::StreamCopy::Outcome::WriteFailed:
    case tool::StreamCopy::Outcome::Copied: break;
  }
  raise_os_error(copy.errno_value, "qad: " + text);
}

// Copies the stream at path into the file out, as qad copies standard input:
// at most what a database can hold, stopping after its first bytes when they
// cannot begin a database, and never taking the last room of out's disk.
void copy_input_stream(const std::string& path, int out) {
  refuse_nul(path);
  tool::StreamCopy copy;
  {
    py::gil_scoped_release unlocked;  // a FIFO's writer may need the interpreter
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::system_error(errno, std::system_category(), path);
    copy = tool::copy_stream(in, out, tool::database_stream_limits(out, tool::kLongestDatabase));
    close(in);
  }
  if (copy.outcome != tool::StreamCopy::Outcome::Copied) refuse(copy, path);
}

// Copies what the descriptor of a binary file object holds from where it
// stands into out, under the same limits; already: the bytes of the object
// written to out before (what its buffer held), which count towards them.
// name: the object's name, for the messages.
void copy_input_descriptor(int in, int out, const std::string& name, uint64_t already) {
  tool::StreamCopy copy;
  {
    py::gil_scoped_release unlocked;  // a pipe's writer may be a thread of this interpreter
    const uint64_t most = already < tool::kLongestDatabase ? tool::kLongestDatabase - already : 0;
    copy = tool::copy_stream(in, out, tool::database_stream_limits(out, most));
  }
  copy.bytes += already;
  if (copy.outcome != tool::StreamCopy::Outcome::Copied) refuse(copy, name);
}

}  // namespace

void add_stream_input(py::module_& module) {
  module.def("copy_input_stream", &copy_input_stream, py::arg("path"), py::arg("out"));
  module.def("copy_input_descriptor", &copy_input_descriptor, py::arg("fd"), py::arg("out"),
             py::arg("name"), py::arg("already") = 0);
}

}  // namespace qad::python
