// The video's file and size as the stand-in takes them (sim/video_file.h).
#include "sim/video_file.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/engine.h"

namespace {

// a whole number of pixels from text, up to the first character that is not
// a digit; -1 without digits, VIDEO_MAX_SIZE + 1 for any number beyond it
int parse_pixels(const char *&text) {
  if (*text < '0' || *text > '9') return -1;
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = std::min<long>(value * 10 + (*text - '0'), VIDEO_MAX_SIZE + 1);
  return static_cast<int>(value);
}

}  // namespace

bool video_parse_size(const char *text, int &width, int &height, std::string &reason) {
  width = VIDEO_DEFAULT_WIDTH;
  height = VIDEO_DEFAULT_HEIGHT;
  if (text == nullptr) return true;
  const char *p = text;
  const int w = parse_pixels(p);
  const int h = (w >= 0 && *p == 'x') ? parse_pixels(++p) : -1;
  if (w < 0 || h < 0 || *p != '\0') {
    reason = "expected WIDTHxHEIGHT in pixels, e.g. 960x540";
    return false;
  }
  if (w < VIDEO_MIN_SIZE || h < VIDEO_MIN_SIZE || w > VIDEO_MAX_SIZE || h > VIDEO_MAX_SIZE || w % 2 || h % 2) {
    reason = "width and height must be even numbers from " + std::to_string(VIDEO_MIN_SIZE) + " to " +
             std::to_string(VIDEO_MAX_SIZE);
    return false;
  }
  width = w;
  height = h;
  return true;
}

std::string video_phase_caption() {
  // the stand-in is the controller's process: its argument is this process's
  FILE *file = std::fopen("/proc/self/cmdline", "rb");
  if (file == nullptr) return "";
  std::string text;
  int ch;
  while ((ch = std::fgetc(file)) != EOF && text.size() < 4096) text += static_cast<char>(ch);
  std::fclose(file);
  const auto first_end = text.find('\0');
  if (first_end == std::string::npos || first_end + 1 >= text.size()) return "";
  const std::string argument = text.substr(first_end + 1, text.find('\0', first_end + 1) - first_end - 1);
  char caption[64];
  std::snprintf(caption, sizeof caption, "phase lag %g deg", std::atof(argument.c_str()));
  return caption;
}

bool video_claim(const std::string &path, OwnPartialFile &claimed, std::string &error) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.size() <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".mp4") != 0) {
    error = "HEXAPOD_SIM_VIDEO=" + path + ": expected a file name ending in .mp4";
    return false;
  }
  // and an earlier version's FILE.PID.partial, which it did not lock
  if (own_file_claim_partial(path, VIDEO_FILE, claimed, error, true)) return true;
  error = "cannot record " + path + ": " + error;
  return false;
}
