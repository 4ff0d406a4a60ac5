// What a reader of the two files may rely on, checked without trusting the
// writers: a trace script is the header, rows of 13 "%f" numbers and the
// footer; a run summary is parameter blocks, each followed by speed lines.
#ifndef HEXAPOD_TESTS_WELL_FORMED_H
#define HEXAPOD_TESTS_WELL_FORMED_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/expected_trace.h"
#include "tests/text_helpers.h"

// one "%f" text: [-]digits.dddddd, or inf, -inf, nan (never -nan, never an
// exponent)
inline bool is_fixed_number(std::string_view s) {
  if (s == "nan" || s == "inf" || s == "-inf") return true;
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const auto point = s.find('.');
  if (point == std::string_view::npos || point == 0 || s.size() - point != 7) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != point && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// a row line: 13 "%f" numbers separated by single spaces
inline bool is_trace_row(std::string_view line) {
  int fields = 0;
  while (true) {
    const auto space = line.find(' ');
    if (!is_fixed_number(line.substr(0, space))) return false;
    ++fields;
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields == 13;
}

// the body of a trace script: its row lines, from after the header up to the
// footer (or the end of the text when there is no footer)
inline std::vector<std::string_view> trace_body(std::string_view script) {
  std::vector<std::string_view> lines;
  if (script.substr(0, EXPECTED_HEADER.size()) != EXPECTED_HEADER) return lines;
  script.remove_prefix(EXPECTED_HEADER.size());
  while (!script.empty() && script.substr(0, 3) != "];\n") {
    const auto end = script.find('\n');
    lines.push_back(script.substr(0, end));
    if (end == std::string_view::npos) break;
    script.remove_prefix(end + 1);
  }
  return lines;
}

// header, exactly rows row lines, and the footer carrying thresh
inline testing::AssertionResult trace_is_complete(const std::string &script, std::size_t rows,
                                                  const std::string &thresh) {
  if (script.substr(0, EXPECTED_HEADER.size()) != EXPECTED_HEADER)
    return testing::AssertionFailure() << "the trace script does not begin with the header";
  const std::string footer = expected_footer(thresh);
  if (script.size() < EXPECTED_HEADER.size() + footer.size() ||
      script.compare(script.size() - footer.size(), footer.size(), footer) != 0)
    return testing::AssertionFailure() << "the trace script does not end with the footer (thresh="
                                       << thresh << ")";
  const auto body = trace_body(script);
  if (body.size() != rows)
    return testing::AssertionFailure() << body.size() << " rows where " << rows
                                       << " were expected";
  for (std::size_t i = 0; i < body.size(); ++i)
    if (!is_trace_row(body[i]))
      return testing::AssertionFailure() << "row " << i + 1 << " is not 13 numbers: " << body[i];
  return testing::AssertionSuccess();
}

// a "label%f" line
inline bool is_number_line(const std::string &line, const std::string &label) {
  return starts_with(line, label) && is_fixed_number(std::string_view(line).substr(label.size()));
}

// a run summary: blocks parameter blocks, each followed by its speed lines;
// speed_lines receives the number of speed lines after each block
inline testing::AssertionResult summary_is_well_formed(const std::string &summary,
                                                       std::size_t blocks,
                                                       std::vector<std::size_t> *speed_lines =
                                                           nullptr) {
  if (!summary.empty() && summary.back() != '\n')
    return testing::AssertionFailure() << "the run summary ends inside a line";
  const auto lines = text_lines(summary);
  std::vector<std::size_t> speeds;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines.size() - i < 7 || lines[i] != std::string(40, '-') ||
        !is_number_line(lines[i + 1], "omega  = ") || !starts_with(lines[i + 2], "phase  = ") ||
        !is_number_line(lines[i + 3], "tau    = ") || !is_number_line(lines[i + 4], "k      = ") ||
        !is_number_line(lines[i + 5], "thresh = ") || !lines[i + 6].empty())
      return testing::AssertionFailure() << "no parameter block at line " << i + 1;
    // phase  = %f (%2f)
    const std::string &phase = lines[i + 2];
    const auto open = phase.find(" (");
    if (open == std::string::npos || phase.back() != ')' ||
        !is_fixed_number(std::string_view(phase).substr(9, open - 9)) ||
        !is_fixed_number(std::string_view(phase).substr(open + 2, phase.size() - open - 3)))
      return testing::AssertionFailure() << "bad phase line: " << phase;
    i += 7;
    std::size_t n = 0;
    // " t = %3f, avSpeed = %f"
    while (i < lines.size() && starts_with(lines[i], " t = ")) {
      const auto comma = lines[i].find(", avSpeed = ");
      if (comma == std::string::npos ||
          !is_fixed_number(std::string_view(lines[i]).substr(5, comma - 5)) ||
          !is_fixed_number(std::string_view(lines[i]).substr(comma + 12)))
        return testing::AssertionFailure() << "bad speed line: " << lines[i];
      ++n;
      ++i;
    }
    speeds.push_back(n);
  }
  if (speeds.size() != blocks)
    return testing::AssertionFailure() << speeds.size() << " parameter blocks where " << blocks
                                       << " were expected";
  if (speed_lines) *speed_lines = speeds;
  return testing::AssertionSuccess();
}

#endif
