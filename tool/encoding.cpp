#include "encoding.h"

#include <iconv.h>

#include <cstring>
#include <map>
#include <mutex>

#include "tool_error.h"

namespace qad::tool {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr size_t kMaxUtf8 = 4;
constexpr int kByteValues = 256;
constexpr unsigned char kFirstNonAscii = 0x80;
// The top bit of each byte of a word: set in none of them for ASCII text.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the leading run of bytes below 0x80, tested a word at a time.
size_t ascii_run(std::string_view bytes) {
  size_t n = 0;
  for (uint64_t word; n + sizeof word <= bytes.size(); n += sizeof word) {
    std::memcpy(&word, bytes.data() + n, sizeof word);
    if (word & kHighBits) break;
  }
  while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < kFirstNonAscii) ++n;
  return n;
}

// Whether every byte is below 0x80: all the bits of the text ORed together,
// a word at a time, the last word overlapping the one before.
bool all_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t word = 0, any = 0;
  if (n < sizeof word) {
    unsigned char bits = 0;
    for (size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    return bits < kFirstNonAscii;
  }
  for (size_t i = 0; i + sizeof word <= n; i += sizeof word) {
    std::memcpy(&word, p + i, sizeof word);
    any |= word;
  }
  std::memcpy(&word, p + n - sizeof word, sizeof word);
  return ((any | word) & kHighBits) == 0;
}

}  // namespace

// The UTF-8 form of each byte; empty where the code page has no character.
struct Decoder::Table {
  std::array<std::string, kByteValues> utf8;
};

const char* iconv_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Cp437: return "CP437";
    case Encoding::Cp850: return "CP850";
    case Encoding::Cp1252: return "CP1252";
    case Encoding::Latin1: return "ISO-8859-1";
    case Encoding::Raw: return nullptr;
  }
  return nullptr;
}

namespace {

std::string convert_byte(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char out[kMaxUtf8];
  char* in_ptr = in;
  char* out_ptr = out;
  size_t in_left = 1, out_left = kMaxUtf8;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return {};
  return std::string(out, static_cast<size_t>(out_ptr - out));
}

std::shared_ptr<const Decoder::Table> build_table(Encoding encoding) {
  const char* name = iconv_name(encoding);
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw ToolError(kExitUsage, std::string("iconv cannot convert from ") + name);
  auto table = std::make_shared<Decoder::Table>();
  for (int b = 0; b < kByteValues; ++b)
    table->utf8[b] = convert_byte(cd, static_cast<unsigned char>(b));
  iconv_close(cd);
  return table;
}

// Built once per code page and shared by every thread.
std::shared_ptr<const Decoder::Table> table_for(Encoding encoding) {
  static std::mutex mutex;
  static std::map<Encoding, std::shared_ptr<const Decoder::Table>> tables;
  std::lock_guard lock(mutex);
  auto& table = tables[encoding];
  if (!table) table = build_table(encoding);
  return table;
}

}  // namespace

Decoder::Decoder(Encoding encoding)
    : encoding_(encoding), table_(encoding == Encoding::Raw ? nullptr : table_for(encoding)) {}

void Decoder::append_utf8(std::string_view bytes, std::string& out) {
  if (!table_) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Every supported code page is ASCII below 0x80: such runs go out whole.
    const size_t run = ascii_run(bytes.substr(i));
    out.append(bytes.data() + i, run);
    i += run;
    if (i == bytes.size()) break;
    const std::string& utf8 = table_->utf8[static_cast<unsigned char>(bytes[i++])];
    if (utf8.empty()) {
      out.append(kReplacement);
      ++replaced_;
    } else {
      out.append(utf8);
    }
  }
}

void Decoder::to_utf8_in_place(std::string& text) {
  if (!table_ || all_ascii(text)) return;
  const size_t ascii = ascii_run(text);
  spare_.assign(text, 0, ascii);
  append_utf8(std::string_view(text).substr(ascii), spare_);
  text.swap(spare_);
}

std::string Decoder::to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8(bytes, out);
  return out;
}

}  // namespace qad::tool
