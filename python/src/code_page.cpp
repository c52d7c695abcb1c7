/*
 * Converts single-byte text to Python strings or UTF-8 through a table of 256 code points. The
 * constructor fills the table once and notes whether the lower half is plain ASCII; to_str uses
 * that note to copy bytes whole where it can, and otherwise looks up each byte.
 */
#include "code_page.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qad::python {
namespace {

constexpr uint32_t kAsciiEnd = 0x80;

// Three bytes are enough, because the constructor lets no code point above 0xFFFF into the table.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

CodePage::CodePage(const pybind11::str& table) {
  PyObject* text = table.ptr();
  if (PyUnicode_GetLength(text) != kByteValues)
    throw std::invalid_argument("a code page table has one character per byte value");
  for (int b = 0; b < kByteValues; ++b) {
    const Py_UCS4 cp = PyUnicode_ReadChar(text, b);
    // Every code page of the format lies in the basic plane.
    code_points_[b] = cp > 0xFFFF ? kReplacementChar : cp;
  }
  ascii_kept_ = true;
  // A single lower byte that maps elsewhere turns off both copying paths.
  for (uint32_t b = 0; b < kAsciiEnd; ++b) ascii_kept_ = ascii_kept_ && code_points_[b] == b;
}

PyObject* CodePage::to_str(std::string_view bytes, bool ascii) const {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  // The caller's promise is not checked here; it saves the scan below.
  if (ascii && ascii_kept_) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size), kAsciiEnd - 1);
    if (!str) throw pybind11::error_already_set();
    std::memcpy(PyUnicode_DATA(str), data, size);
    return str;
  }
  uint32_t widest = 0;
  unsigned char any_high = 0;
  for (size_t i = 0; i < size; ++i) {
    widest = std::max(widest, code_points_[data[i]]);
    any_high |= data[i];
  }
  // The widest character sets how many bytes each one takes in the new str, so it must be known
  // before allocating.
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size), widest);
  if (!str) throw pybind11::error_already_set();
  // The OR of all bytes stays below 0x80 only if every byte does.
  if (any_high < kAsciiEnd && ascii_kept_) {
    std::memcpy(PyUnicode_DATA(str), data, size);
    return str;
  }
  const int kind = PyUnicode_KIND(str);
  void* out = PyUnicode_DATA(str);
  for (size_t i = 0; i < size; ++i)
    PyUnicode_WRITE(kind, out, static_cast<Py_ssize_t>(i), code_points_[data[i]]);
  return str;
}

std::string CodePage::to_utf8(std::string_view bytes) const {
  std::string out;
  for (unsigned char byte : bytes) append_utf8(out, code_points_[byte]);
  return out;
}

}  // namespace qad::python
