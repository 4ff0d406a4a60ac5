// The video hooks of a build without MuJoCo or EGL: recording is refused.
#include "sim/video.h"

#include <cstdio>

bool video_parse_size(const char *, int &width, int &height, std::string &) {
  width = VIDEO_DEFAULT_WIDTH;
  height = VIDEO_DEFAULT_HEIGHT;
  return true;
}

bool video_open(PhysicsWorld *, const char *, const char *, std::string &error,
                const VideoQuality &, const volatile std::sig_atomic_t *) {
  error = "this build cannot record video (it needs MuJoCo and EGL)";
  return false;
}

void video_after_step(PhysicsWorld *, long long) {}

void video_close() {}

void video_abandon() {}
