// Stored texts are in a single-byte DOS or Windows code page. The table of
// what each byte is comes from Python's own codec (decoding the 256 byte
// values once), and each text then becomes a str by lookup, without a codec
// call per value. A byte the code page does not define becomes U+FFFD.
#ifndef QAD_PYTHON_CODE_PAGE_H
#define QAD_PYTHON_CODE_PAGE_H

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qad::python {

inline constexpr int kByteValues = 256;
inline constexpr uint32_t kReplacementChar = 0xFFFD;

class CodePage {
 public:
  // table: the str of the 256 byte values decoded, one character each.
  explicit CodePage(const pybind11::str& table);

  // A new reference to the str of bytes; throws pybind11::error_already_set.
  // ascii: the bytes are known to be all below 0x80.
  PyObject* to_str(std::string_view bytes, bool ascii = false) const;
  // The UTF-8 form of bytes.
  std::string to_utf8(std::string_view bytes) const;

 private:
  std::array<uint32_t, kByteValues> code_points_{};
  bool ascii_kept_ = false;  // bytes below 0x80 are the ASCII characters: copied as they are
};

}  // namespace qad::python

#endif  // QAD_PYTHON_CODE_PAGE_H
