// Formatted output for every text the system writes: the console lines, the
// trace script, the run summary, the integrator's fatal blocks and the file
// names. One set of conversion rules for three destinations (standard output,
// a stream, a growing buffer), built on std::to_chars rather than printf.
//
// Conversions, each taking the next argument:
//   %f   [-]digits.dddddd, rounded to six decimals as printf rounds, never an
//        exponent; a negative value that rounds to zero keeps its sign
//   %e   d.dddddde[+-]XX, at least two exponent digits
//   %s   the string unchanged
//   %d   a signed integer
//   %%   a percent sign
// A decimal number after the percent sign is a minimum field width, padded
// with spaces on the left ("%2f", "%3f"; widths above 65535 count as 65535).
// Infinities print inf / -inf; a NaN prints nan, never signed. The decimal
// point is always '.', whatever the locale. For every finite double and both
// infinities, %f, %e, %s and the widths give the bytes glibc's printf gives
// in the default rounding mode.
//
// Arguments that do not fit:
//   - a conversion with no argument left writes nothing, not even its padding;
//   - %f and %e take an integer argument as the double it converts to;
//   - any other mismatch (a string for %f, a double for %d, a number for %s)
//     writes nothing and still uses up the argument;
//   - a percent sign followed by anything else ("%q", a trailing "%", "%5%")
//     is written as it stands and takes no argument;
//   - arguments left over are ignored.
#ifndef HEXAPOD_OUTPUT_FORMAT_H
#define HEXAPOD_OUTPUT_FORMAT_H

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// one argument of a formatted write
struct FormatArg {
  enum class Kind { Double, String, Int };
  Kind kind;
  double d = 0.0;
  std::string_view s{};
  long long i = 0;

  FormatArg(double value) : kind(Kind::Double), d(value) {}
  FormatArg(const char *value) : kind(Kind::String), s(value ? value : "(null)") {}
  FormatArg(const std::string &value) : kind(Kind::String), s(value) {}
  FormatArg(std::string_view value) : kind(Kind::String), s(value) {}
  FormatArg(int value) : kind(Kind::Int), i(value) {}
  FormatArg(long value) : kind(Kind::Int), i(value) {}
  FormatArg(long long value) : kind(Kind::Int), i(value) {}
};

// longest "%f" text of a double (sign, 309 integer digits, point, 6 decimals)
inline constexpr int FORMAT_FIXED_MAX = 320;
// longest "%e" text of a double
inline constexpr int FORMAT_EXPONENT_MAX = 16;

// "%f" of value into out (FORMAT_FIXED_MAX bytes at least); returns the end,
// writes no terminator. The per-step hot path of the trace script.
char *format_fixed(char *out, double value);
// "%e" of value into out (FORMAT_EXPONENT_MAX bytes at least); returns the end
char *format_exponent(char *out, double value);

// append the formatted text to buffer (grows as needed; std::string keeps
// the terminating zero byte)
void format_append(std::string &buffer, const char *format,
                   std::initializer_list<FormatArg> args = {});
// the formatted text as a new string
std::string format_string(const char *format, std::initializer_list<FormatArg> args = {});
// write the formatted text to an open stream, in one write (checked, and
// reported once, where the stream is watched: output/checked.h)
void format_write(std::FILE *stream, const char *format,
                  std::initializer_list<FormatArg> args = {});
// write the formatted text to standard output, in one write
void format_print(const char *format, std::initializer_list<FormatArg> args = {});

#endif
