// Numbers, money, dates and times: stored as text and laid out character by
// character by the file's display settings, without arithmetic.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "qad_format.h"
#include "qad_proc.h"

namespace {

constexpr char kGroupSeparator = ',';
constexpr int kGroupSize = 3;

// Appends to out_text, never past its last character.
struct Text {
  char *out;
  int length = 0;

  void put(char c) {
    if (length < qad::kOutTextMax) out[length++] = c;
  }
  // Whole runs at once: the room left is checked once per run, not per
  // character.
  void put(const char *__restrict s, int n) {
    const int room = qad::kOutTextMax - length;
    const int fits = n < room ? n : room;
    if (fits <= 0) return;
    copy_run(out + length, s, fits);
    length += fits;
  }
  void end() { out[length] = '\0'; }
};

// The field's stored bytes, as many as raw_data holds: laid out from the
// window where they lie wholly in it, else taken into raw_data. An empty
// value is handed over as null here, and n is 0.
struct Stored {
  const char *bytes;
  int n;
};

// Inlined into each layout: it runs for every value, and its common path is
// a few instructions.
[[gnu::always_inline]] inline Stored take_stored(QadProc *proc, const FieldDesc &field) {
  const int16_t length = field.length;
  const int n = length <= 0 ? 0 : length < qad::kRawDataMax ? length : qad::kRawDataMax;
  if (n == 0) {
    so_field_text(proc, nullptr);
    return {proc->raw_data, 0};
  }
  if (const unsigned char *bytes = in_window(proc->file, n)) {
    step_over(proc->file, n);
    return {reinterpret_cast<const char *>(bytes), n};
  }
  return {proc->raw_data, read_data(proc->raw_data, proc)};
}

// Ends the text laid out in out_text and hands it over.
void send_text(QadProc *proc, Text &text) {
  text.end();
  so_field_text(proc, proc->out_text);
}

int integer_digits(const char *raw, int n) { return index_of(raw, n, '.'); }

// Before the integer part out_text holds at most a currency symbol, a space
// beside it and the sign: the stored digits, grouped, always fit after them,
// so the groups are written without a room check each.
constexpr int kBeforeIntegerPartMax = 3;
static_assert(qad::kOutTextMax >=
              kBeforeIntegerPartMax + qad::kRawDataMax + qad::kRawDataMax / kGroupSize);

// A leading sign stays in front and is not grouped with the digits.
void put_integer_part(Text &text, const char *raw, int m, bool thousands) {
  int i = 0;
  if (m > 0 && (raw[0] == '-' || raw[0] == '+')) text.put(raw[i++]);
  const int digits = m - i;
  if (digits <= kGroupSize || !thousands) {
    text.put(raw + i, digits);
    return;
  }
  const int lead = digits % kGroupSize;
  char *out = text.out + text.length;
  copy_run(out, raw + i, lead);
  out += lead;
  for (int k = lead; k < digits; k += kGroupSize) {
    if (k > 0) *out++ = kGroupSeparator;
    std::memcpy(out, raw + i + k, kGroupSize);
    out += kGroupSize;
  }
  text.length = static_cast<int>(out - text.out);
}

char decimal_mark(const QadProc *proc) {
  return proc->decimal_style == qad::format::kDecimalComma ? ',' : '.';
}

// The fraction is cut to the wanted places or padded with "0" to them. A
// value stored without a "." shows the mark and zeros, never digits of its
// own or of what follows it.
void put_fraction(Text &text, const QadProc *proc, const char *raw, int n, int m, int places) {
  text.put(decimal_mark(proc));
  const int from = m < n ? m + 1 : n;
  const int stored = n - from;
  const int copied = stored < places ? stored : places;
  text.put(raw + from, copied);
  for (int k = copied; k < places && text.length < qad::kOutTextMax; ++k) text.put('0');
}

// ---- Dates -------------------------------------------------------------

bool is_date_separator(char c) { return c == '/' || c == '-'; }

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// A part of a date as it lies in the stored bytes (or a month's name), read
// as a C string reads it: up to its first NUL.
struct Part {
  const char *at;
  int n;
};

Part until_nul(const char *at, int n) {
  int k = 0;
  while (k < n && at[k] != '\0') ++k;
  return {at, k};
}

struct DateParts {
  Part year, month, day;
};

// The part from raw[i] while the character is not a separator (or the end),
// up to max characters, cut at its first NUL; moves i on past one skipped
// character unless the end was reached. One pass finds the part's end and,
// unless a NUL came first, where the scan stops.
Part next_part(const char *raw, int n, int &i, int max) {
  const int from = i;
  const int limit = n - from < max ? n : from + max;
  int k = from;
  while (k < limit && raw[k] != '\0' && !is_date_separator(raw[k])) ++k;
  const Part part{raw + from, k - from};
  while (k < limit && !is_date_separator(raw[k])) ++k;
  i = k < n ? k + 1 : n;
  return part;
}

// The day is what is left, separators and all, up to max characters; the
// rest of an over-long day is dropped.
// Most stored dates read "YYYY/MM/DD" (or with '-'): digits, and separators
// at two fixed places. Such a date splits as the scan below would split it.
constexpr int kWholeDate = 10;
constexpr int kYearDigits = 4;
constexpr int kMonthAt = 5;
constexpr int kDayAt = 8;
constexpr int kMonthDayDigits = 2;
static_assert(kYearDigits <= qad::kYearPartMax && kMonthDayDigits <= qad::kMonthPartMax &&
              kMonthDayDigits <= qad::kDayPartMax);

bool is_whole_date(const char *raw, int n) {
  if (n != kWholeDate || !is_date_separator(raw[kMonthAt - 1]) ||
      !is_date_separator(raw[kDayAt - 1]))
    return false;
  for (const int k : {0, 1, 2, 3, kMonthAt, kMonthAt + 1, kDayAt, kDayAt + 1})
    if (!is_digit(raw[k])) return false;
  return true;
}

DateParts split_date(const char *raw, int n) {
  if (is_whole_date(raw, n))
    return {{raw, kYearDigits}, {raw + kMonthAt, kMonthDayDigits}, {raw + kDayAt, kMonthDayDigits}};
  DateParts parts;
  int i = 0;
  parts.year = next_part(raw, n, i, qad::kYearPartMax);
  parts.month = next_part(raw, n, i, qad::kMonthPartMax);
  const int left = n - i;
  parts.day = until_nul(raw + i, left < qad::kDayPartMax ? left : qad::kDayPartMax);
  return parts;
}

// "05" becomes "5", and "0" nothing; only the first character is looked at.
Part drop_leading_zero(Part part) {
  if (part.n == 0 || part.at[0] != '0') return part;
  return part.n > 1 ? Part{part.at + 1, 1} : Part{part.at, 0};
}

// Decimal text to an int, the C way: white space, a sign, then digits up to
// the first other character or the end of the n bytes. Saturates instead of
// overflowing.
long parse_leading_int(const char *s, int n) {
  // Hours and months mostly: one or two digits, read without the scan.
  constexpr int kBase = 10;
  if (n == 1 && is_digit(s[0])) return s[0] - '0';
  if (n == 2 && is_digit(s[0]) && is_digit(s[1])) return (s[0] - '0') * kBase + (s[1] - '0');
  int i = 0;
  while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  constexpr long kCap = 1L << 40;
  long value = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
    if (value < kCap) value = value * 10 + (s[i] - '0');
  return negative ? -value : value;
}

// A month outside 1 to 12 keeps its stored text.
Part name_month(Part month, bool short_name) {
  const long m = parse_leading_int(month.at, month.n);
  if (m < 1 || m > VW_MONTH_COUNT) return month;
  const char *name = VwQadInit[m - 1];
  return {name, short_name ? qad::kMonthNameShort : static_cast<int>(std::strlen(name))};
}

// "1995" becomes "95"; a year that does not begin with "19" stays.
Part shorten_year(Part year) {
  if (year.n < 2 || year.at[0] != '1' || year.at[1] != '9') return year;
  const int rest = year.n - 2;
  return {year.at + 2, rest < 2 ? rest : 2};
}

using qad::format::DateOrder;

void assemble_date(Text &text, const DateParts &parts, const qad::format::DateStyle &style) {
  const char sep = style.separator;
  const auto put = [&text](Part part) { text.put(part.at, part.n); };
  switch (style.order) {
    case DateOrder::MonthFirst:
      put(parts.month), text.put(sep), put(parts.day), text.put(sep), put(parts.year);
      break;
    case DateOrder::DayFirst:
      put(parts.day), text.put(sep), put(parts.month), text.put(sep), put(parts.year);
      break;
    case DateOrder::YearFirst:
      put(parts.year), text.put(sep), put(parts.month), text.put(sep), put(parts.day);
      break;
    case DateOrder::MonthName:
      put(parts.month), text.put(' '), put(parts.day), text.put(','), text.put(' '),
          put(parts.year);
      break;
  }
}

// ---- Times -------------------------------------------------------------

constexpr long kNoon = 12;
constexpr long kMidnight = 24;
constexpr long kHalfDay = 12;

bool fits_hour(long h) { return h > INT16_MIN && h <= INT16_MAX; }

}  // namespace

void read_number(QadProc *proc, const FieldDesc &field) {
  const Stored stored = take_stored(proc, field);
  const int n = stored.n;
  if (n == 0) return;
  const char *raw = stored.bytes;
  const int m = integer_digits(raw, n);
  Text text{proc->out_text};
  put_integer_part(text, raw, m, field.thousands != 0);
  if (field.decimals == qad::format::kDecimalsAsStored) {
    if (m < n) text.put(decimal_mark(proc)), text.put(raw + m + 1, n - m - 1);
  } else if (field.decimals != 0) {
    put_fraction(text, proc, raw, n, m, field.decimals);
  }
  send_text(proc, text);
}

void read_money(QadProc *proc, const FieldDesc &field) {
  const Stored stored = take_stored(proc, field);
  const int n = stored.n;
  if (n == 0) return;
  const char *raw = stored.bytes;
  const int m = integer_digits(raw, n);
  const char symbol = static_cast<char>(proc->currency_char);
  const bool spaced = proc->currency_space == 1;
  Text text{proc->out_text};
  if (proc->currency_pos == qad::format::kCurrencyBefore) {
    text.put(symbol);
    if (spaced) text.put(' ');
  }
  put_integer_part(text, raw, m, field.thousands != 0);
  if (proc->money_decimals != 0) put_fraction(text, proc, raw, n, m, proc->money_decimals);
  if (proc->currency_pos == qad::format::kCurrencyAfter) {
    if (spaced) text.put(' ');
    text.put(symbol);
  }
  send_text(proc, text);
}

void read_date(QadProc *proc, const FieldDesc &field) {
  const Stored stored = take_stored(proc, field);
  if (stored.n == 0) return;
  DateParts parts = split_date(stored.bytes, stored.n);
  const qad::format::DateStyle &style = qad::format::date_style(proc->date_style);
  if (style.month_name) parts.month = name_month(parts.month, style.short_name);
  if (style.strip_zeros) parts.month = drop_leading_zero(parts.month);
  if (style.strip_zeros || style.month_name) parts.day = drop_leading_zero(parts.day);
  if (style.short_year) parts.year = shorten_year(parts.year);
  Text text{proc->out_text};
  assemble_date(text, parts, style);
  send_text(proc, text);
}

// A time without ":" or with an hour beyond 16 bits is shown as stored.
void read_time(QadProc *proc, const FieldDesc &field) {
  const Stored stored = take_stored(proc, field);
  const int n = stored.n;
  if (n == 0) return;
  const char *raw = stored.bytes;
  const int hour_length = index_of(raw, n, ':');
  const char *colon = hour_length < n ? raw + hour_length : nullptr;
  Text text{proc->out_text};
  const long stored_hour = parse_leading_int(raw, colon ? hour_length : 0);
  if (!colon || !fits_hour(stored_hour)) {
    text.put(raw, n);
    send_text(proc, text);
    return;
  }
  const bool twelve_hour = proc->time_style == qad::format::kTime12Hour;
  const char marker = stored_hour == kNoon ? 'N' : stored_hour == kMidnight ? 'M' : '\0';
  const char half_day = stored_hour < kHalfDay ? 'a' : 'p';
  long h = stored_hour;
  if (twelve_hour) {
    if (h == 0)
      h = kHalfDay;
    else if (h > kHalfDay)
      h -= kHalfDay;
  }
  // A character at a time: the hour has a few digits, fewer than a run's moves take.
  char digits[qad::kHourDigitsLimit + 1];
  const int hour_digits = write_decimal(static_cast<int16_t>(h), digits, qad::kHourDigitsLimit);
  for (int k = 0; k < hour_digits; ++k) text.put(digits[k]);
  text.put(proc->time_style == qad::format::kTime24HourDot ? '.' : ':');
  const char *rest = colon + 1;
  text.put(rest, static_cast<int>(raw + n - rest));
  if (twelve_hour) {
    text.put(' ');
    const bool on_the_hour = n >= 2 && raw[n - 1] == '0' && raw[n - 2] == '0';
    if (marker && on_the_hour) {
      text.put(marker);
    } else {
      text.put(half_day);
      text.put('m');
    }
  }
  send_text(proc, text);
}

int write_decimal(int16_t value, char *dest, int16_t limit) {
  // Hours mostly: one or two digits, without the loop.
  constexpr int kBase = 10;
  if (value >= 0 && value < kBase) {
    dest[0] = static_cast<char>('0' + value);
    dest[1] = '\0';
    return 1;
  }
  if (value >= kBase && value < kBase * kBase && limit >= 2) {
    dest[0] = static_cast<char>('0' + value / kBase);
    dest[1] = static_cast<char>('0' + value % kBase);
    dest[2] = '\0';
    return 2;
  }
  int written = 0;
  int magnitude = value;
  if (value < 0) {
    dest[written++] = '-';
    magnitude = -magnitude;
  }
  char reversed[8];
  int digits = 0;
  do {
    reversed[digits++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0 && written + digits < limit);
  while (digits > 0) dest[written++] = reversed[--digits];
  dest[written] = '\0';
  return written;
}
