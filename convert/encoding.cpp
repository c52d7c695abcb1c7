#include "encoding.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <map>
#include <mutex>

#include "opened_database.h"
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

}  // namespace

// The UTF-8 form of each byte; empty where the code page has no character.
struct Decoder::Table {
  std::array<std::string, kByteValues> utf8;
};

const char* iconv_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Cp437: return "CP437";
    case Encoding::Cp850: return "CP850";
    case Encoding::Cp852: return "CP852";
    case Encoding::Cp858: return "CP858";
    case Encoding::Cp860: return "CP860";
    case Encoding::Cp863: return "CP863";
    case Encoding::Cp865: return "CP865";
    case Encoding::Cp866: return "CP866";
    case Encoding::Cp1250: return "CP1250";
    case Encoding::Cp1251: return "CP1251";
    case Encoding::Cp1252: return "CP1252";
    case Encoding::Latin1: return "ISO-8859-1";
    case Encoding::Raw:
    case Encoding::Auto: return nullptr;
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
    throw UsageError(std::string("iconv cannot convert from ") + name);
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
    : encoding_(encoding), table_(iconv_name(encoding) ? table_for(encoding) : nullptr) {}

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

void Decoder::convert_in_place(std::string& text) {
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

namespace qad::tool {
namespace {

// The pages auto chooses from, in the order a tie is settled: the DOS pages
// before the Windows ones, Western before Central European and Cyrillic.
constexpr Encoding kGuessedPages[] = {Encoding::Cp437, Encoding::Cp850,  Encoding::Cp1252,
                                      Encoding::Cp852, Encoding::Cp1250, Encoding::Cp866,
                                      Encoding::Cp1251};

// What a character of a word made of text bytes scores.
constexpr int kLetterScore = 2;
constexpr int kCaseChangeScore = -3;  // a capital after a small letter, or a small one
                                      // after two capitals
constexpr int kSymbolScore = -4;
constexpr int kUndefinedScore = -8;

// Records whose texts are looked at: enough to tell the pages apart, read in a blink.
constexpr uint64_t kSampledRecords = 2000;

// Decodes one UTF-8 sequence from the table's entries (at most 3 bytes for
// these pages).
char32_t code_point(const std::string& utf8) {
  const auto b = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(utf8[i]));
  };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

class WordScore {
 public:
  explicit WordScore(locale_t ctype) : ctype_(ctype) {}

  // Adds what one character scores; ASCII letters count for the case rule only.
  void add(char32_t c, bool defined) {
    if (!defined) {
      score_ += kUndefinedScore;
      return;
    }
    const auto wc = static_cast<wint_t>(c);
    if (!iswalpha_l(wc, ctype_)) {
      if (c >= kFirstNonAscii) score_ += kSymbolScore;
      letters_ = 0;
      return;
    }
    const bool upper = iswupper_l(wc, ctype_);
    if (c >= kFirstNonAscii) score_ += kLetterScore;
    const bool case_change = (upper && letters_ > 0 && !last_upper_) ||
                             (!upper && letters_ > 1 && last_upper_ && second_last_upper_);
    if (case_change && (c >= kFirstNonAscii || last_non_ascii_)) score_ += kCaseChangeScore;
    second_last_upper_ = last_upper_;
    last_upper_ = upper;
    last_non_ascii_ = c >= kFirstNonAscii;
    ++letters_;
  }
  void end_word() { letters_ = 0; }
  long score() const { return score_; }

 private:
  locale_t ctype_;
  long score_ = 0;
  size_t letters_ = 0;
  bool last_upper_ = false, second_last_upper_ = false, last_non_ascii_ = false;
};

long page_score(const Decoder::Table& table, const std::vector<std::string>& texts,
                locale_t ctype) {
  WordScore score(ctype);
  for (const std::string& text : texts) {
    for (const char byte : text) {
      const auto b = static_cast<unsigned char>(byte);
      if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
        score.end_word();
        continue;
      }
      const std::string& utf8 = table.utf8[b];
      score.add(utf8.empty() ? 0 : code_point(utf8), !utf8.empty());
    }
    score.end_word();
  }
  return score.score();
}

bool any_high_byte(const std::vector<std::string>& texts) {
  for (const std::string& text : texts)
    if (!all_ascii(text)) return true;
  return false;
}

}  // namespace

Encoding guess_encoding(const std::vector<std::string>& texts) {
  if (!any_high_byte(texts)) return kGuessedPages[0];
  // Letters and case as Unicode has them, whatever the process's locale.
  const locale_t ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!ctype) return kGuessedPages[0];
  Encoding best = kGuessedPages[0];
  long best_score = 0;
  bool first = true;
  for (const Encoding page : kGuessedPages) {
    const long score = page_score(*table_for(page), texts, ctype);
    if (first || score > best_score) best = page, best_score = score;
    first = false;
  }
  freelocale(ctype);
  return best;
}

namespace {

// The field names and the texts of the first records: what the choice reads.
std::vector<std::string> sampled_texts(const host::OpenedDatabase& opened) {
  const std::unique_ptr<host::OpenedRun> sample = opened.open_again();
  host::Document& document = sample->document();
  std::vector<std::string> texts;
  for (const host::Column& column : document.columns()) texts.push_back(column.name);
  uint64_t records = 0;
  document.read_rows([&](host::Row& row) {
    for (const host::Value& value : row)
      if (value) texts.push_back(*value);
    return ++records < kSampledRecords;
  });
  return texts;
}

}  // namespace

Encoding chosen_encoding(const host::OpenedDatabase& opened) {
  return guess_encoding(sampled_texts(opened));
}

}  // namespace qad::tool
