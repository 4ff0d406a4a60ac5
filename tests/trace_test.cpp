// The trace script and run summary writers, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "output/format.h"
#include "output/summary.h"
#include "output/trace.h"
#include "tests/expected_trace.h"

namespace {

// everything a writer put on a fresh stream
template <typename Write>
std::string written(Write write) {
  std::FILE *stream = std::tmpfile();
  write(stream);
  std::fflush(stream);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  return text;
}

// catches a lost trailing space, semicolon or axis padding in the fixed text
TEST(TraceScript, HeaderAndFooterAreTheFixedText) {
  EXPECT_EQ(written([](std::FILE *s) { matlab_trace_begin(s); }), EXPECTED_HEADER);
  EXPECT_EQ(written([](std::FILE *s) { matlab_trace_end(s, 0.8660254037844387); }),
            expected_footer("0.866025"));
  EXPECT_EQ(written([](std::FILE *s) { matlab_trace_end(s, -0.0); }), expected_footer("-0.000000"));
}

// catches a column out of place, a missing separator, or a signed NaN
TEST(TraceScript, RowIsThirteenFixedNumbersInGivenOrder) {
  const double row[12] = {1, -1, 0.5, -0.5, 1e-7, -1e-7, 0.0078125, 2.5, 1e6, -1e6,
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(written([&](std::FILE *s) { matlab_trace_row(s, 10.016, row); }),
            "10.016000 1.000000 -1.000000 0.500000 -0.500000 0.000000 -0.000000 0.007812 "
            "2.500000 1000000.000000 -1000000.000000 nan -inf\n");
}

// the rows of an unstable gait grow without bound and stay in %f form
TEST(TraceScript, HugeValuesAreWrittenInFullNeverWithAnExponent) {
  double row[12];
  for (double &v : row) v = 1e20;
  const std::string text = written([&](std::FILE *s) { matlab_trace_row(s, 0.016, row); });
  EXPECT_EQ(text.find('e'), std::string::npos);
  EXPECT_NE(text.find("100000000000000000000.000000"), std::string::npos);
}

// catches label padding and the %2f/%3f widths adding spaces
TEST(RunSummary, ParameterBlockAndSpeedLine) {
  EXPECT_EQ(written([](std::FILE *s) {
              summary_write_parameters(s, 3.141592653589793, 1.5707963267948966, 90.0,
                                       0.18377629847393068, 1.1547005383792515,
                                       0.7071067811865476);
            }),
            "----------------------------------------\n"
            "omega  = 3.141593\n"
            "phase  = 1.570796 (90.000000)\n"
            "tau    = 0.183776\n"
            "k      = 1.154701\n"
            "thresh = 0.707107\n"
            "\n");
  EXPECT_EQ(written([](std::FILE *s) { summary_write_speed(s, 11.616, 0.0912346); }),
            " t = 11.616000, avSpeed = 0.091235\n");
}

// the speed line is put together on the stack, not through the format
// string: catches a field that differs from " t = %3f, avSpeed = %f\n" for
// a value that is not a plain number or too long for a short buffer
TEST(RunSummary, SpeedLineIsItsFormatForEveryKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1e-7, -1e-7, 123456.789, -1.7976931348623157e308,
                           inf, -inf, std::numeric_limits<double>::quiet_NaN()};
  for (const double t : values)
    for (const double v : values)
      EXPECT_EQ(written([&](std::FILE *s) { summary_write_speed(s, t, v); }),
                format_string(" t = %3f, avSpeed = %f\n", {t, v}))
          << t << " " << v;
}

}  // namespace
