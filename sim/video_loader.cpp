// The offscreen video as the stand-in sees it: sim/video.h, forwarded to
// the MuJoCo module. A video is opened only for a world, so the module is
// loaded by then.
#include <string>

#include "sim/mujoco_module.h"
#include "sim/video.h"

namespace {

// the module's table, kept by video_open for video_abandon
const MujocoModule *volatile opened = nullptr;

const MujocoModule *loaded() {
  std::string error;
  return mujoco_module_load(error);
}

}  // namespace

bool video_open(PhysicsWorld *world, const char *path, const char *size, std::string &error,
                const VideoQuality &quality, const volatile std::sig_atomic_t *stop) {
  const MujocoModule *m = mujoco_module_load(error);
  opened = m;
  return m && m->video_open(world, path, size, error, quality, stop);
}

void video_after_step(PhysicsWorld *world, long long simulated_ms) {
  loaded()->video_after_step(world, simulated_ms);
}

void video_close() { loaded()->video_close(); }

// a plain read of the table kept at video_open: safe in a signal handler
void video_abandon() {
  if (opened != nullptr) opened->video_abandon();
}
