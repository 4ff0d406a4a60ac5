// The module's table (sim/mujoco/module.h): the one symbol
// libhexapod_mujoco.so exports; its own calls stay its own.
#include "sim/mujoco/module.h"

extern "C" __attribute__((visibility("default"))) const MujocoModule *hexapod_mujoco_module() {
  static const MujocoModule table = {
      MUJOCO_MODULE_VERSION,
      world_open,     world_close,     world_actuator,   world_has_gps, world_disable, world_set_target,
      world_step,     world_gps,
      state_log_open, state_log_row,   state_log_close,
      replay_open,    replay_after_step, replay_close,
#ifdef HEXAPOD_SIM_HAVE_VIDEO
      video_open,     video_after_step, video_close,     video_abandon,
#else
      nullptr,        nullptr,          nullptr,         nullptr,
#endif
  };
  return &table;
}
