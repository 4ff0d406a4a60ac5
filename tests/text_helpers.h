// Text helpers the end-to-end tests share: lines and fields of a text, prefixes, and the
// stand-in's call log read into its four fields.
#ifndef HEXAPOD_TESTS_TEXT_HELPERS_H
#define HEXAPOD_TESTS_TEXT_HELPERS_H

#include <cstdlib>
#include <string>
#include <vector>

// the lines of a text, without their line ends (a last line without one too)
inline std::vector<std::string> text_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// the fields of a text between separators (an empty text: one empty field)
inline std::vector<std::string> split_fields(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

inline bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// the lines of a text that begin with prefix
inline std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : text_lines(text))
    if (starts_with(line, prefix)) found.push_back(line);
  return found;
}

// one row of the call log: pass,call,device,value (no field of ours holds a
// comma or a quote, so value is the rest of the line)
struct Call {
  long pass;
  std::string call, device, value;
};

// every row of a call log after its header; a row with fewer than four
// fields is skipped
inline std::vector<Call> call_log(const std::string &csv) {
  std::vector<Call> calls;
  const auto lines = text_lines(csv);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    const auto a = l.find(',');
    const auto b = a == std::string::npos ? a : l.find(',', a + 1);
    const auto c = b == std::string::npos ? b : l.find(',', b + 1);
    if (c == std::string::npos) continue;
    calls.push_back({std::strtol(l.c_str(), nullptr, 10), l.substr(a + 1, b - a - 1),
                     l.substr(b + 1, c - b - 1), l.substr(c + 1)});
  }
  return calls;
}

#endif
