// Numbers, money, dates and times: stored as text and laid out character by
// character by the file's display settings, without arithmetic.
#include <cstring>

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
  void put(const char *s) { put(s, static_cast<int>(std::strlen(s))); }
  // Whole runs at once: the room left is checked once per run, not per
  // character. Runs are a few characters long, too short to pay for a call.
  void put(const char *__restrict s, int n) {
    const int room = qad::kOutTextMax - length;
    const int fits = n < room ? n : room;
    char *__restrict to = out + length;
    for (int k = 0; k < fits; ++k) to[k] = s[k];
    if (fits > 0) length += fits;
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

Stored take_stored(QadProc *proc) {
  const int16_t length = current_field(proc).length;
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

int integer_digits(const char *raw, int n) {
  const void *dot = std::memchr(raw, '.', static_cast<size_t>(n));
  return dot ? static_cast<int>(static_cast<const char *>(dot) - raw) : n;
}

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
  text.put(raw + i, lead);
  i += lead;
  for (bool first = lead == 0; i < m; i += kGroupSize, first = false) {
    if (!first) text.put(kGroupSeparator);
    text.put(raw + i, kGroupSize);
  }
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

// Decimal text to an int, the C way: white space, a sign, then digits up to
// the first other character. Saturates instead of overflowing.
long parse_leading_int(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  constexpr long kCap = 1L << 40;
  long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (value < kCap) value = value * 10 + (*s - '0');
  return negative ? -value : value;
}

// ---- Dates -------------------------------------------------------------

bool is_date_separator(char c) { return c == '/' || c == '-'; }

struct DateParts {
  char year[qad::kYearPartMax + 1];
  char month[qad::kMonthPartMax + 1];
  char day[qad::kDayPartMax + 1];
};

// Copies from raw[i] while the character is not a separator (or the end),
// up to max characters; returns the new read position, past one skipped
// character unless the end was reached.
int copy_part(const char *raw, int n, int i, char *__restrict part, int max) {
  int k = 0;
  while (i < n && k < max && !is_date_separator(raw[i])) part[k++] = raw[i++];
  part[k] = '\0';
  return i < n ? i + 1 : n;
}

// The day is what is left, separators and all, up to max characters; the
// rest of an over-long day is dropped.
void copy_last_part(const char *raw, int n, int i, char *part, int max) {
  const int left = n - i;
  const int k = left < max ? left : max;
  std::memcpy(part, raw + i, static_cast<size_t>(k));
  part[k] = '\0';
}

void split_date(const char *raw, int n, DateParts &parts) {
  int i = copy_part(raw, n, 0, parts.year, qad::kYearPartMax);
  i = copy_part(raw, n, i, parts.month, qad::kMonthPartMax);
  copy_last_part(raw, n, i, parts.day, qad::kDayPartMax);
}

void drop_leading_zero(char *part) {
  if (part[0] == '0' && part[1] != '\0') {
    part[0] = part[1];
    part[1] = '\0';
  } else if (part[0] == '0') {
    part[0] = '\0';
  }
}

// A month outside 1 to 12 keeps its stored text.
void name_month(char *month, bool short_name) {
  const long m = parse_leading_int(month);
  if (m < 1 || m > VW_MONTH_COUNT) return;
  const char *name = VwQadInit[m - 1];
  const size_t length = short_name ? qad::kMonthNameShort : std::strlen(name);
  std::memcpy(month, name, length);
  month[length] = '\0';
}

void shorten_year(char *year) {
  if (year[0] == '1' && year[1] == '9') {
    year[0] = year[2];
    year[1] = year[2] == '\0' ? '\0' : year[3];
    year[2] = '\0';
  }
}

using qad::format::DateOrder;

void assemble_date(Text &text, const DateParts &parts, const qad::format::DateStyle &style) {
  const char sep = style.separator;
  switch (style.order) {
    case DateOrder::MonthFirst:
      text.put(parts.month), text.put(sep), text.put(parts.day), text.put(sep),
          text.put(parts.year);
      break;
    case DateOrder::DayFirst:
      text.put(parts.day), text.put(sep), text.put(parts.month), text.put(sep),
          text.put(parts.year);
      break;
    case DateOrder::YearFirst:
      text.put(parts.year), text.put(sep), text.put(parts.month), text.put(sep),
          text.put(parts.day);
      break;
    case DateOrder::MonthName:
      text.put(parts.month), text.put(" "), text.put(parts.day), text.put(", "),
          text.put(parts.year);
      break;
  }
}

// ---- Times -------------------------------------------------------------

constexpr long kNoon = 12;
constexpr long kMidnight = 24;
constexpr long kHalfDay = 12;

bool fits_hour(long h) { return h > INT16_MIN && h <= INT16_MAX; }

}  // namespace

void read_number(QadProc *proc) {
  const Stored stored = take_stored(proc);
  const int n = stored.n;
  if (n == 0) return;
  const FieldDesc &field = current_field(proc);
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

void read_money(QadProc *proc) {
  const Stored stored = take_stored(proc);
  const int n = stored.n;
  if (n == 0) return;
  const FieldDesc &field = current_field(proc);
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

void read_date(QadProc *proc) {
  const Stored stored = take_stored(proc);
  if (stored.n == 0) return;
  DateParts parts;
  split_date(stored.bytes, stored.n, parts);
  const qad::format::DateStyle &style = qad::format::date_style(proc->date_style);
  if (style.month_name) name_month(parts.month, style.short_name);
  if (style.strip_zeros) drop_leading_zero(parts.month);
  if (style.strip_zeros || style.month_name) drop_leading_zero(parts.day);
  if (style.short_year) shorten_year(parts.year);
  Text text{proc->out_text};
  assemble_date(text, parts, style);
  send_text(proc, text);
}

// A time without ":" or with an hour beyond 16 bits is shown as stored.
void read_time(QadProc *proc) {
  const Stored stored = take_stored(proc);
  const int n = stored.n;
  if (n == 0) return;
  const char *raw = stored.bytes;
  const char *colon = static_cast<const char *>(std::memchr(raw, ':', static_cast<size_t>(n)));
  Text text{proc->out_text};
  char hour_text[qad::kOutTextSize];
  const int hour_length = colon ? static_cast<int>(colon - raw) : 0;
  std::memcpy(hour_text, raw, static_cast<size_t>(hour_length));
  hour_text[hour_length] = '\0';
  const long stored_hour = parse_leading_int(hour_text);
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
  char digits[qad::kHourDigitsLimit + 1];
  write_decimal(static_cast<int16_t>(h), digits, qad::kHourDigitsLimit);
  text.put(digits);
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

void write_decimal(int16_t value, char *dest, int16_t limit) {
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
}
