// The formatter against glibc's printf, its oracle: hard values, a seeded
// randomized sweep, widths, the argument rules, and the three destinations.
#include "output/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::string fixed(double v) {
  char out[FORMAT_FIXED_MAX];
  return {out, format_fixed(out, v)};
}

std::string exponent(double v) {
  char out[FORMAT_EXPONENT_MAX];
  return {out, format_exponent(out, v)};
}

std::string oracle(const char *conversion, double v) {
  char out[FORMAT_FIXED_MAX + 1];
  const int n = std::snprintf(out, sizeof out, conversion, v);
  return {out, static_cast<std::size_t>(n)};
}

// everything a stream received, read back from the start
std::string contents(std::FILE *stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
  return text;
}

// ---------------------------------------------------------------------------
// hard values: each names the rounding or range fault it would expose

struct HardValue {
  const char *name;
  double value;
  const char *fixed;     // printf "%f"
  const char *exponent;  // printf "%e"
};

const HardValue HARD_VALUES[] = {
    // sign of zero: a formatter testing v < 0 drops the minus sign
    {"zero", 0.0, "0.000000", "0.000000e+00"},
    {"negative_zero", -0.0, "-0.000000", "-0.000000e+00"},
    {"tiny_negative", -1e-300, "-0.000000", "-1.000000e-300"},
    {"neg_under_half_micro", -4.9e-7, "-0.000000", "-4.900000e-07"},
    // the decimal literal 5e-7 is just below one half of 10^-6: rounding the
    // decimal text instead of the binary value gets these two wrong
    {"half_micro_literal", 5e-7, "0.000000", "5.000000e-07"},
    {"above_half_micro", 0x1.0c6f7a0b5ed8ep-21, "0.000001", "5.000000e-07"},
    // exact ties (odd multiples of 1/128): half to even, not half up
    {"tie_even_down", 0.0078125, "0.007812", "7.812500e-03"},
    {"tie_odd_up", 0.0234375, "0.023438", "2.343750e-02"},
    {"tie_negative", -0.0078125, "-0.007812", "-7.812500e-03"},
    {"tie_in_trace_range", 1000.5078125, "1000.507812", "1.000508e+03"},
    {"above_tie", 0x1.0000000000001p-7, "0.007813", "7.812500e-03"},
    {"below_tie", 0x1.fffffffffffffp-8, "0.007812", "7.812500e-03"},
    // subnormals: the exponent decode of a zero biased exponent
    {"smallest_subnormal", 0x0.0000000000001p-1022, "0.000000", "4.940656e-324"},
    {"neg_smallest_subnormal", -0x0.0000000000001p-1022, "-0.000000", "-4.940656e-324"},
    {"largest_subnormal", 0x0.fffffffffffffp-1022, "0.000000", "2.225074e-308"},
    {"smallest_normal", 0x1p-1022, "0.000000", "2.225074e-308"},
    // carries through every digit into a new leading digit
    {"nine_nines_literal", 9.9999995, "9.999999", "9.999999e+00"},
    {"rounds_up_to_ten", 9.9999996, "10.000000", "1.000000e+01"},
    {"million_literal", 999999.9999995, "999999.999999", "1.000000e+06"},
    {"rounds_up_to_million", 999999.9999996, "1000000.000000", "1.000000e+06"},
    {"rounds_up_to_one", 0.9999995, "1.000000", "9.999995e-01"},
    {"exponent_rounds_up", 9999999.5, "9999999.500000", "1.000000e+07"},
    // "%e" ties on the seventh significant digit
    {"exponent_tie_even", 12345665.0, "12345665.000000", "1.234566e+07"},
    {"exponent_tie_odd", 12345675.0, "12345675.000000", "1.234568e+07"},
    // both sides of the switch from the integer path to the general one
    {"fast_limit_below", 0x1.fffffffffffffp+42, "8796093022207.999023", "8.796093e+12"},
    {"fast_limit", 0x1p+43, "8796093022208.000000", "8.796093e+12"},
    {"two_to_53", 0x1p+53, "9007199254740992.000000", "9.007199e+15"},
    {"two_to_64", 0x1p+64, "18446744073709551616.000000", "1.844674e+19"},
    // long exact integer parts, and three-digit exponents
    {"one_e100", 1e100,
     "10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469"
     "985856815104.000000",
     "1.000000e+100"},
    {"one_e_minus100", 1e-100, "0.000000", "1.000000e-100"},
    {"one_e300", 1e300,
     "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713"
     "75080447864043704443832883878176942523235360430575644792184786706982848387200926575803737"
     "83023379478809005936895323497079994508111903896764088007465274278014249457925878882005684"
     "2838115669472196386865459400540160.000000",
     "1.000000e+300"},
    {"max", DBL_MAX,
     "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
     "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
     "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
     "168738177180919299881250404026184124858368.000000",
     "1.797693e+308"},
    {"negative_max", -DBL_MAX,
     "-1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
     "58632766878171540458953514382464234321326889464182768467546703537516986049910576551282076"
     "24549009038932894407586850845513394230458323690322294816580855933212334827479782620414472"
     "3168738177180919299881250404026184124858368.000000",
     "-1.797693e+308"},
    // ordinary values: the console's root-epsilon line, a lift signal
    {"root_epsilon", 100 * 0x1p-26, "0.000001", "1.490116e-06"},
    {"one_third", 1.0 / 3, "0.333333", "3.333333e-01"},
    {"lift_signal", -0.97323, "-0.973230", "-9.732300e-01"},
    {"infinity", HUGE_VAL, "inf", "inf"},
    {"negative_infinity", -HUGE_VAL, "-inf", "-inf"},
};

void PrintTo(const HardValue &c, std::ostream *os) { *os << c.name; }

class HardValueTest : public testing::TestWithParam<HardValue> {};

TEST_P(HardValueTest, FixedMatchesPrintf) {
  const HardValue &c = GetParam();
  ASSERT_EQ(oracle("%f", c.value), c.fixed) << "the table disagrees with printf";
  EXPECT_EQ(fixed(c.value), c.fixed);
  EXPECT_EQ(format_string("%f", {c.value}), c.fixed);
}

TEST_P(HardValueTest, ExponentMatchesPrintf) {
  const HardValue &c = GetParam();
  ASSERT_EQ(oracle("%e", c.value), c.exponent) << "the table disagrees with printf";
  EXPECT_EQ(exponent(c.value), c.exponent);
  EXPECT_EQ(format_string("%e", {c.value}), c.exponent);
}

INSTANTIATE_TEST_SUITE_P(Format, HardValueTest, testing::ValuesIn(HARD_VALUES),
                         [](const testing::TestParamInfo<HardValue> &case_info) {
                           return std::string(case_info.param.name);
                         });

// ---------------------------------------------------------------------------
// randomized comparison with snprintf: catches any rounding or digit fault
// the table misses; reports the first mismatch with its bit pattern

// "" when both conversions of v match printf, else a description
std::string mismatch(double v) {
  const std::string f = fixed(v), of = oracle("%f", v);
  const std::string e = exponent(v), oe = oracle("%e", v);
  if (f == of && e == oe) return {};
  char head[64];
  std::snprintf(head, sizeof head, "bits 0x%016llx (%a): ",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)), v);
  return head + (f != of ? "%f gave " + f + ", printf " + of : "%e gave " + e + ", printf " + oe);
}

// runs draw() count times; fails on the first mismatch
template <class Draw>
void compare_many(int count, Draw draw) {
  for (int i = 0; i < count; ++i) {
    const double v = draw();
    const std::string what = mismatch(v);
    if (!what.empty()) {
      ADD_FAILURE() << "draw " << i << ": " << what;
      return;
    }
  }
}

constexpr std::uint64_t SEED = 20240517;

TEST(FormatRandom, AnyBitPattern) {
  // every exponent and sign; NaN excluded (printf signs it, we do not)
  std::mt19937_64 rng(SEED);
  compare_many(400000, [&] {
    for (;;) {
      const double v = std::bit_cast<double>(rng());
      if (!std::isnan(v)) return v;
    }
  });
}

TEST(FormatRandom, TraceRange) {
  // |v| < 1e4, what trace rows hold: uniform values, and mantissa bit
  // patterns at every exponent of that range
  std::mt19937_64 rng(SEED + 1);
  std::uniform_real_distribution<double> uniform(-1e4, 1e4);
  std::uniform_int_distribution<int> exponent_of(-30, 13);
  compare_many(200000, [&] { return uniform(rng); });
  compare_many(200000, [&] {
    const double unit = std::bit_cast<double>((rng() & 0x800fffffffffffffULL) | 0x3ff0000000000000ULL);
    return std::ldexp(unit, exponent_of(rng));
  });
}

TEST(FormatRandom, NearRoundingBoundaries) {
  // "%f" ties are the odd multiples of 1/128; the halfway points k + 1/2 in
  // units of 10^-6 otherwise fall between two doubles: both neighbours, both
  // sides. "%e" ties: integers of eight significant digits ending in 5.
  std::mt19937_64 rng(SEED + 2);
  std::uniform_int_distribution<long long> odd(-640000, 640000);
  std::uniform_int_distribution<long long> micro(-10000000000LL, 10000000000LL);
  std::uniform_int_distribution<long long> eight(1000000, 9999999);
  std::uniform_int_distribution<int> zeros(0, 7);
  int step = 0;
  compare_many(300000, [&] {
    const int kind = step++ % 6;
    if (kind < 2) {
      const double tie = static_cast<double>(2 * odd(rng) + 1) / 128;
      return kind == 0 ? tie : std::nextafter(tie, kind == 1 ? HUGE_VAL : -HUGE_VAL);
    }
    if (kind < 5) {
      const double half = (static_cast<double>(micro(rng)) + 0.5) / 1e6;
      return kind == 2 ? half : std::nextafter(half, kind == 3 ? HUGE_VAL : -HUGE_VAL);
    }
    return static_cast<double>(eight(rng) * 10 + 5) * std::pow(10.0, zeros(rng));
  });
}

// ---------------------------------------------------------------------------
// NaN: printf writes "-nan" for a set sign bit; we never sign it

TEST(FormatNan, NeverSigned) {
  for (std::uint64_t bits : {0x7ff8000000000000ULL, 0xfff8000000000000ULL, 0x7ff0000000000001ULL,
                             0xfff0000000000001ULL, 0xffffffffffffffffULL}) {
    const double nan = std::bit_cast<double>(bits);
    SCOPED_TRACE(bits);
    EXPECT_EQ(fixed(nan), "nan");
    EXPECT_EQ(exponent(nan), "nan");
    EXPECT_EQ(format_string("%f|%e|%5f|%6e", {nan, nan, nan, nan}), "nan|nan|  nan|   nan");
  }
}

// ---------------------------------------------------------------------------
// widths: padding counted from the field length, never truncating

struct WidthCase {
  const char *format;
  double value;
};

TEST(FormatWidth, NumbersMatchPrintf) {
  // "%2f" and "%3f" are shorter than any "%f" field and add nothing
  const WidthCase cases[] = {
      {"%2f", 1.5},      {"%3f", -0.0},       {"%3f", 180.0},     {"%12f", 1.5},
      {"%12f", -1e-9},   {"%9f", 1.5},        {"%8f", 1.5},       {"%20f", 1e15},
      {"%1f", 1e300},    {"%12e", 1.5},       {"%14e", -1e-300},  {"%8f", HUGE_VAL},
      {"%12f", -HUGE_VAL}, {"t=%3f, v=%12f\n", 0.25},
  };
  for (const WidthCase &c : cases) {
    SCOPED_TRACE(c.format);
    char expected[FORMAT_FIXED_MAX + 64];
    std::snprintf(expected, sizeof expected, c.format, c.value, c.value);
    EXPECT_EQ(format_string(c.format, {c.value, c.value}), expected);
  }
}

TEST(FormatWidth, StringsAndIntegers) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(format_string("[%s]", {""}), "[]");
  EXPECT_EQ(format_string("[%5s]", {"ab"}), "[   ab]");
  EXPECT_EQ(format_string("[%3s]", {"abcdef"}), "[abcdef]");
  EXPECT_EQ(format_string("%s", {long_text}), long_text);
  EXPECT_EQ(format_string("%s", {"100% %f \\n"}), "100% %f \\n");  // no reinterpretation
  EXPECT_EQ(format_string("%d %d %5d", {0, -42, 7}), "0 -42     7");
  EXPECT_EQ(format_string("%d", {std::numeric_limits<long long>::min()}), "-9223372036854775808");
  EXPECT_EQ(format_string("%d", {std::numeric_limits<long long>::max()}), "9223372036854775807");
  EXPECT_EQ(format_string("%3s", {static_cast<const char *>(nullptr)}), "(null)");
}

// ---------------------------------------------------------------------------
// arguments that do not fit, and directives that are not conversions: each a
// fault of reading past the argument list or the format's end

TEST(FormatArguments, MissingMismatchedAndUnknown) {
  EXPECT_EQ(format_string("%f and %12f.", {1.0}), "1.000000 and .");  // missing: nothing
  EXPECT_EQ(format_string("%s|%d|%f", {2.5, 2.5, "x"}), "||");       // mismatched: nothing
  EXPECT_EQ(format_string("%s %f", {2.5, 3.0}), " 3.000000");       // mismatch uses it up
  EXPECT_EQ(format_string("%f %e", {2, -3}), "2.000000 -3.000000e+00");  // integer as double
  EXPECT_EQ(format_string("%f", {1.0, 2.0}), "1.000000");           // extra: ignored
  EXPECT_EQ(format_string("100%%", {1.0}), "100%");
  EXPECT_EQ(format_string("%q%f", {1.0}), "%q1.000000");            // unknown: as written
  EXPECT_EQ(format_string("%5%|%f", {1.0}), "%5%|1.000000");
  EXPECT_EQ(format_string("end %", {1.0}), "end %");
  EXPECT_EQ(format_string("end %12", {1.0}), "end %12");
  EXPECT_EQ(format_string("", {1.0}), "");
}

// ---------------------------------------------------------------------------
// destinations: the same bytes in a string, appended to a buffer, on a
// stream and on standard output, short or long (the stream's text moves from
// the stack to the heap somewhere in this sweep)

constexpr const char *MIXED = "%s|%f|%e|%12f|%d|%%|%3s\n";

std::string mixed_string(const std::string &text) {
  return format_string(MIXED, {text, -0.0078125, 1e300, 42.5, -7, text});
}

TEST(FormatDestinations, SameBytesEverywhere) {
  std::FILE *stream = std::tmpfile();
  std::FILE *captured = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_NE(captured, nullptr);

  std::string expected, appended = "kept:";
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fileno(captured), STDOUT_FILENO), 0);
  for (std::size_t n = 0; n <= 1200; n += 7) {
    const std::string text(n, 'a' + static_cast<char>(n % 26));
    const auto args = {FormatArg(text), FormatArg(-0.0078125), FormatArg(1e300),
                       FormatArg(42.5), FormatArg(-7), FormatArg(text)};
    expected += mixed_string(text);
    format_append(appended, MIXED, args);
    format_write(stream, MIXED, args);
    format_print(MIXED, args);
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  EXPECT_EQ(appended, "kept:" + expected);
  EXPECT_EQ(contents(stream), expected);
  EXPECT_EQ(contents(captured), expected);
  std::fclose(stream);
  std::fclose(captured);
}

TEST(FormatDestinations, OneWritePerCall) {
  // an unbuffered stream passes each fwrite to its sink as one call: a
  // formatter writing field by field would interleave with other writers
  int calls = 0;
  cookie_io_functions_t sink{};
  sink.write = [](void *cookie, const char *, std::size_t n) -> ssize_t {
    ++*static_cast<int *>(cookie);
    return static_cast<ssize_t>(n);
  };
  std::FILE *stream = fopencookie(&calls, "w", sink);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  const std::string long_text(3000, 'y');
  format_write(stream, "omega  = %f, %s\n", {1.5, "short"});
  EXPECT_EQ(calls, 1);
  format_write(stream, "%s %f %s\n", {long_text, 2.5, long_text});
  EXPECT_EQ(calls, 2);
  std::fclose(stream);
}

}  // namespace
