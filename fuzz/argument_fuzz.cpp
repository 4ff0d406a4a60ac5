// Fuzz target: the controller's conversion of its argument against atof on
// arbitrary bytes. A command-line argument is a C string, so the bytes count
// up to the first zero byte. The phase must be atof's value bit for bit
// (strtod's with no end pointer), and +0 when no number begins the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/control.h"

namespace {

[[noreturn]] void differs(const char *text, double got, double want) {
  std::fprintf(stderr, "controller_degrees(\"%s\") = %a, atof gives %a\n", text, got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char *>(data), size);
  const char *text = argument.c_str();

  const double got = controller_degrees(text);
  const double want = std::atof(text);
  char *end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (std::memcmp(&got, &want, sizeof got) != 0) differs(text, got, want);
  if (std::memcmp(&got, &parsed, sizeof got) != 0) differs(text, got, parsed);
  if (end == text && (got != 0.0 || std::signbit(got))) differs(text, got, 0.0);
  return 0;
}
