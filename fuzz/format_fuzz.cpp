// Fuzz target: the formatter against snprintf. First one bit pattern through
// format_fixed and format_exponent, each into a buffer of exactly the size
// the header promises is enough; then format strings of literal text, "%%"
// and up to four conversions (%f %e %s %d, with or without a width), each
// through the three destinations. Every text must be snprintf's, except
// that a NaN prints nan whatever its sign bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/bytes.h"
#include "output/format.h"

namespace {

[[noreturn]] void differs(const std::string &what, const std::string &got,
                          const std::string &want) {
  std::fprintf(stderr, "%s\n  got:  \"%s\"\n  want: \"%s\"\n", what.c_str(), got.c_str(),
               want.c_str());
  std::abort();
}

// snprintf of one conversion with one argument, any length
template <typename Value>
std::string oracle(const std::string &conversion, Value value) {
  const int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), conversion.c_str(), value);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// printf prints a NaN with its sign; ours never does
double unsigned_nan(double v) { return std::isnan(v) ? std::fabs(v) : v; }

// the raw conversions, into buffers of exactly the promised size
void check_value(double v) {
  const auto fixed = std::make_unique<char[]>(FORMAT_FIXED_MAX);
  const std::string f(fixed.get(), format_fixed(fixed.get(), v));
  if (f != oracle("%f", unsigned_nan(v))) differs("format_fixed", f, oracle("%f", unsigned_nan(v)));

  const auto exponent = std::make_unique<char[]>(FORMAT_EXPONENT_MAX);
  const std::string e(exponent.get(), format_exponent(exponent.get(), v));
  if (e != oracle("%e", unsigned_nan(v)))
    differs("format_exponent", e, oracle("%e", unsigned_nan(v)));
}

// values that sit on rounding and range edges, beside arbitrary patterns
double special(std::uint8_t i) {
  const double values[] = {0.0,       -0.0,          0.0000005,     -0.0000005, 0.0078125,
                           1e300,     -1e300,        9.9999995,     999999.9999995,
                           4.9e-324,  -4.9e-324,     2.2250738585072014e-308,
                           1.7976931348623157e308,   8796093022208.0, 8796093022207.9999,
                           HUGE_VAL,  -HUGE_VAL,     double(NAN),   -double(NAN),       0.5e-6,
                           1.5e-6,    2.5e-6,        9.5,           0.9999995};
  return values[i % (sizeof values / sizeof values[0])];
}

// a width: none mostly, small ones, up to the 65535 clamp. Never a leading
// zero: printf reads that as its zero-padding flag.
std::string width(Bytes &in) {
  const std::uint8_t how = in.byte();
  if (how < 128) return "";
  if (how < 240) return std::to_string(1 + how % 24);
  if (how < 255) return std::to_string(1 + in.u16() % 400);
  return std::to_string(1 + in.u16() % 65535);
}

// one format string with its arguments and the text snprintf makes of it
struct Case {
  std::string format;
  std::vector<FormatArg> args;
  std::vector<std::string> strings;  // storage behind the %s arguments
  std::string want;
};

Case make_case(Bytes &in) {
  Case c;
  c.strings.reserve(4);
  const int pieces = 1 + in.byte() % 8;
  for (int i = 0; i < pieces && !in.empty(); ++i) {
    const std::uint8_t kind = in.byte() % 8;
    if (kind == 0) {
      // literal text: anything but '%' and the terminating zero
      std::string text = in.text(12);
      for (char &ch : text)
        if (ch == '%') ch = '#';
      c.format += text;
      c.want += text;
      continue;
    }
    if (kind == 1) {
      c.format += "%%";
      c.want += "%";
      continue;
    }
    if (c.args.size() == 4) continue;
    const std::string conversion = "%" + width(in);
    switch (kind) {
      case 2:
      case 3: {
        const double v = kind == 2 ? in.any_double() : special(in.byte());
        const char letter = (in.byte() & 1) ? 'e' : 'f';
        c.format += conversion + letter;
        c.want += oracle(conversion + letter, unsigned_nan(v));
        c.args.emplace_back(v);
        break;
      }
      case 4:
      case 5: {
        c.strings.push_back(in.text(40));
        c.format += conversion + "s";
        c.want += oracle(conversion + "s", c.strings.back().c_str());
        c.args.emplace_back(c.strings.back());
        break;
      }
      default: {
        const auto v = static_cast<std::int32_t>(in.u32());
        c.format += conversion + "d";
        c.want += oracle(conversion + "d", v);
        c.args.emplace_back(static_cast<int>(v));
        break;
      }
    }
  }
  return c;
}

// format_append with 0 to 4 arguments (the interface takes a brace list)
void append(std::string &buffer, const Case &c) {
  const auto &a = c.args;
  const char *f = c.format.c_str();
  switch (a.size()) {
    case 0: format_append(buffer, f); break;
    case 1: format_append(buffer, f, {a[0]}); break;
    case 2: format_append(buffer, f, {a[0], a[1]}); break;
    case 3: format_append(buffer, f, {a[0], a[1], a[2]}); break;
    default: format_append(buffer, f, {a[0], a[1], a[2], a[3]}); break;
  }
}

void write(std::FILE *stream, const Case &c) {
  const auto &a = c.args;
  const char *f = c.format.c_str();
  switch (a.size()) {
    case 0: format_write(stream, f); break;
    case 1: format_write(stream, f, {a[0]}); break;
    case 2: format_write(stream, f, {a[0], a[1]}); break;
    case 3: format_write(stream, f, {a[0], a[1], a[2]}); break;
    default: format_write(stream, f, {a[0], a[1], a[2], a[3]}); break;
  }
}

void check_case(const Case &c) {
  // into a growing buffer, after text already there
  std::string fresh;
  append(fresh, c);
  if (fresh != c.want) differs("format_append \"" + c.format + "\"", fresh, c.want);
  std::string buffer = "prefix:";
  append(buffer, c);
  if (buffer != "prefix:" + c.want) differs("format_append \"" + c.format + "\"", buffer, c.want);

  // to a stream, in one write
  char *text = nullptr;
  std::size_t length = 0;
  std::FILE *stream = open_memstream(&text, &length);
  if (stream == nullptr) std::abort();
  write(stream, c);
  std::fclose(stream);
  const std::string written(text, length);
  std::free(text);
  if (written != c.want) differs("format_write \"" + c.format + "\"", written, c.want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Bytes in(data, size);
  check_value(in.any_double());
  while (!in.empty()) check_case(make_case(in));
  return 0;
}
