// The formatter: the "%f" and "%e" conversions of a double, and the small
// interpreter of format strings shared by the three destinations.
//
// "%f" has an exact integer path for the values a trace row holds (below
// FIXED_FAST_LIMIT in magnitude) and leaves every other finite value to
// std::to_chars, which is exact everywhere; both round half to even on the
// exact binary value, as printf does in the default rounding mode.
#include "output/format.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "output/checked.h"

namespace {

// 2^43: round(|v| * 10^6) stays below 2^63, so the digits come from one
// 64-bit quotient and remainder by 10^6
constexpr double FIXED_FAST_LIMIT = 8796093022208.0;
constexpr std::uint64_t MICRO = 1000000;  // 10^6, the six decimals of "%f"

// a formatted text shorter than this goes out from the stack
constexpr std::size_t STACK_TEXT = 512;
// field widths are clamped here: a format string is a literal of ours
constexpr int WIDTH_MAX = 65535;

// "00" "01" ... "99": two digits per table look-up
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char *write_nan(char *out) {
  std::memcpy(out, "nan", 3);
  return out + 3;
}

// round(|value| * 10^6), half to even, for a finite |value| < FIXED_FAST_LIMIT:
// value = m * 2^-s exactly, with m < 2^53 and s >= 10 in this range
std::uint64_t scaled_micro(std::uint64_t bits) {
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int s = 1074;  // subnormal: m * 2^-1074
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    s = 1075 - biased;
  }
  // p = m * 10^6 < 2^73; for s >= 74 the product is below one half
  if (s >= 74) return 0;
  const unsigned __int128 p = static_cast<unsigned __int128>(m) * MICRO;
  // halves = floor(p / 2^(s-1)) < 2^64: the quotient q and, below it, the
  // bit worth one half; the bits of p under that one make the rest above a
  // half (s - 1 >= 9, so the left shift by 129 - s stays below 128)
  const auto halves = static_cast<std::uint64_t>(p >> (s - 1));
  const std::uint64_t q = halves >> 1;
  const bool half = (halves & 1) != 0;
  const bool above_half = (p << (129 - s)) != 0;
  const bool up = half && (above_half || (q & 1) != 0);
  return q + (up ? 1 : 0);
}

// the digits of n / 10^6, a point, and the six digits of n % 10^6
char *write_micro(char *out, std::uint64_t n) {
  const std::uint64_t whole = n / MICRO;
  const auto frac = static_cast<unsigned>(n - whole * MICRO);
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);  // a trace signal's single digit
  } else {
    out = std::to_chars(out, out + 20, whole).ptr;
  }
  *out = '.';
  const unsigned upper = frac / 100, lo = frac - upper * 100;
  const unsigned hi = upper / 100, mid = upper - hi * 100;
  std::memcpy(out + 1, DIGIT_PAIRS + 2 * hi, 2);
  std::memcpy(out + 3, DIGIT_PAIRS + 2 * mid, 2);
  std::memcpy(out + 5, DIGIT_PAIRS + 2 * lo, 2);
  return out + 7;
}

// a text under construction for a stream: on the stack while it is short,
// moved into a string once it outgrows STACK_TEXT
class StreamText {
 public:
  void append(const char *text, std::size_t n) {
    if (heap_.empty() && used_ + n <= STACK_TEXT) {
      std::memcpy(stack_ + used_, text, n);
      used_ += n;
      return;
    }
    if (heap_.empty()) heap_.assign(stack_, used_);
    heap_.append(text, n);
  }
  void append_spaces(std::size_t n) {
    if (heap_.empty() && used_ + n <= STACK_TEXT) {
      std::memset(stack_ + used_, ' ', n);
      used_ += n;
      return;
    }
    if (heap_.empty()) heap_.assign(stack_, used_);
    heap_.append(n, ' ');
  }
  // the whole text in one fwrite, checked where the stream is watched
  void write(std::FILE *stream) const {
    if (heap_.empty()) {
      if (used_ != 0) checked_write(stream, stack_, used_);
    } else {
      checked_write(stream, heap_.data(), heap_.size());
    }
  }

 private:
  char stack_[STACK_TEXT];
  std::size_t used_ = 0;
  std::string heap_;
};

// the growing buffer of format_append
class StringText {
 public:
  explicit StringText(std::string &buffer) : buffer_(buffer) {}
  void append(const char *text, std::size_t n) { buffer_.append(text, n); }
  void append_spaces(std::size_t n) { buffer_.append(n, ' '); }

 private:
  std::string &buffer_;
};

// one field: spaces up to width, then the text
template <class Text>
void put_field(Text &text, int width, const char *field, std::size_t n) {
  if (width > 0 && n < static_cast<std::size_t>(width)) {
    text.append_spaces(static_cast<std::size_t>(width) - n);
  }
  text.append(field, n);
}

// the field of one conversion letter for one argument; false when the
// argument does not fit the letter
bool convert(char letter, const FormatArg &arg, char *scratch, std::string_view &field) {
  const bool number = arg.kind == FormatArg::Kind::Double || arg.kind == FormatArg::Kind::Int;
  const double d = arg.kind == FormatArg::Kind::Int ? static_cast<double>(arg.i) : arg.d;
  switch (letter) {
    case 'f':
      if (!number) return false;
      field = {scratch, static_cast<std::size_t>(format_fixed(scratch, d) - scratch)};
      return true;
    case 'e':
      if (!number) return false;
      field = {scratch, static_cast<std::size_t>(format_exponent(scratch, d) - scratch)};
      return true;
    case 'd': {
      if (arg.kind != FormatArg::Kind::Int) return false;
      const char *end = std::to_chars(scratch, scratch + FORMAT_FIXED_MAX, arg.i).ptr;
      field = {scratch, static_cast<std::size_t>(end - scratch)};
      return true;
    }
    case 's':
      if (arg.kind != FormatArg::Kind::String) return false;
      field = arg.s;
      return true;
    default:
      return false;
  }
}

// the interpreter: literal text, "%%", and "%[width]f|e|s|d" taking the next
// argument; see the header for missing, mismatched and unknown conversions
template <class Text>
void format_into(Text &text, const char *format, std::initializer_list<FormatArg> args) {
  const FormatArg *arg = args.begin();
  char scratch[FORMAT_FIXED_MAX];
  const char *p = format;
  while (*p != '\0') {
    // literal run up to the next percent sign
    const char *percent = std::strchr(p, '%');
    if (percent == nullptr) {
      text.append(p, std::strlen(p));
      return;
    }
    if (percent != p) text.append(p, static_cast<std::size_t>(percent - p));
    const char *directive = percent;
    p = percent + 1;
    if (*p == '%') {
      text.append("%", 1);
      ++p;
      continue;
    }
    // optional decimal width
    int width = 0;
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + (*p - '0');
      if (width > WIDTH_MAX) width = WIDTH_MAX;
      ++p;
    }
    const char letter = *p;
    if (letter != '\0') ++p;
    if (letter != 'f' && letter != 'e' && letter != 's' && letter != 'd') {
      // not a conversion: the directive's text as written, no argument taken
      text.append(directive, static_cast<std::size_t>(p - directive));
      continue;
    }
    if (arg == args.end()) continue;  // missing argument: an empty field
    std::string_view field;
    if (convert(letter, *arg++, scratch, field)) put_field(text, width, field.data(), field.size());
  }
}

}  // namespace

char *format_fixed(char *out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const double magnitude = negative ? -value : value;
  // a trace value: exact integer rounding, sign kept for -0.0 and tiny negatives
  if (magnitude < FIXED_FAST_LIMIT) {
    *out = '-';
    out += negative ? 1 : 0;
    return write_micro(out, scaled_micro(bits));
  }
  if (value != value) return write_nan(out);
  return std::to_chars(out, out + FORMAT_FIXED_MAX, value, std::chars_format::fixed, 6).ptr;
}

char *format_exponent(char *out, double value) {
  if (value != value) return write_nan(out);
  return std::to_chars(out, out + FORMAT_EXPONENT_MAX, value, std::chars_format::scientific, 6)
      .ptr;
}

void format_append(std::string &buffer, const char *format,
                   std::initializer_list<FormatArg> args) {
  StringText text(buffer);
  format_into(text, format, args);
}

std::string format_string(const char *format, std::initializer_list<FormatArg> args) {
  std::string buffer;
  format_append(buffer, format, args);
  return buffer;
}

void format_write(std::FILE *stream, const char *format, std::initializer_list<FormatArg> args) {
  StreamText text;
  format_into(text, format, args);
  text.write(stream);
}

void format_print(const char *format, std::initializer_list<FormatArg> args) {
  format_write(stdout, format, args);
}
