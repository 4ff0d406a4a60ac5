// TEMPORARY snprintf-based stand-in, replaced by the to_chars formatter.
#include "output/format.h"

#include <cmath>
#include <cstring>

char *format_fixed(char *out, double value) {
  if (std::isnan(value)) { std::memcpy(out, "nan", 3); return out + 3; }
  return out + std::snprintf(out, FORMAT_FIXED_MAX, "%f", value);
}
char *format_exponent(char *out, double value) {
  if (std::isnan(value)) { std::memcpy(out, "nan", 3); return out + 3; }
  return out + std::snprintf(out, FORMAT_EXPONENT_MAX, "%e", value);
}

void format_append(std::string &buffer, const char *format, std::initializer_list<FormatArg> args) {
  const FormatArg *arg = args.begin();
  for (const char *p = format; *p; ++p) {
    if (*p != '%') { buffer.push_back(*p); continue; }
    ++p;
    if (*p == '%') { buffer.push_back('%'); continue; }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    std::string piece;
    char tmp[FORMAT_FIXED_MAX];
    if (arg == args.end()) break;
    switch (*p) {
      case 'f': piece.assign(tmp, format_fixed(tmp, arg->d)); break;
      case 'e': piece.assign(tmp, format_exponent(tmp, arg->d)); break;
      case 's': piece.assign(arg->s); break;
      case 'd': piece = std::to_string(arg->i); break;
      default: break;
    }
    ++arg;
    if (static_cast<int>(piece.size()) < width) buffer.append(width - piece.size(), ' ');
    buffer += piece;
  }
}

std::string format_string(const char *format, std::initializer_list<FormatArg> args) {
  std::string s;
  format_append(s, format, args);
  return s;
}
void format_write(std::FILE *stream, const char *format, std::initializer_list<FormatArg> args) {
  std::string s = format_string(format, args);
  std::fwrite(s.data(), 1, s.size(), stream);
}
void format_print(const char *format, std::initializer_list<FormatArg> args) {
  format_write(stdout, format, args);
}
