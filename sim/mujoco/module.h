// The MuJoCo module's table: every call of sim/engine.h behind a world, in
// the order engine.h declares them. sim/engine.cpp loads the module on the
// first world and forwards each call through this table; the module
// (sim/mujoco/module.cpp) fills it with its own functions of the same names.
//
// A new engine call joins by: its declaration in sim/engine.h, its
// definition in a source of sim/mujoco/, a slot here and in module.cpp, and
// its one-line forwarder in sim/engine.cpp.
#ifndef HEXAPOD_SIM_MUJOCO_MODULE_H
#define HEXAPOD_SIM_MUJOCO_MODULE_H

#include "sim/engine.h"

// bumped whenever the table or what its calls take (WorldSpec, World) changes,
// so a stale module is refused
inline constexpr int MUJOCO_MODULE_VERSION = 12;
// the one symbol the module exports: a function returning its table
inline constexpr const char *MUJOCO_MODULE_ENTRY = "hexapod_mujoco_module";

struct MujocoModule {
  int version;
  decltype(&world_open) open;
  decltype(&world_close) close;
  decltype(&world_actuator) actuator;
  decltype(&world_has_gps) has_gps;
  decltype(&world_disable) disable;
  decltype(&world_set_target) set_target;
  decltype(&world_step) step;
  decltype(&world_gps) gps;
  decltype(&state_log_open) state_open;
  decltype(&state_log_row) state_row;
  decltype(&state_log_close) state_close;
  decltype(&replay_open) replay_start;
  decltype(&replay_after_step) replay_step;
  decltype(&replay_close) replay_end;
  // nullptr in a module built without EGL: no video
  decltype(&video_open) video_start;
  decltype(&video_after_step) video_step;
  decltype(&video_close) video_end;
  decltype(&video_abandon) video_drop;
};

extern "C" {
using MujocoModuleEntry = const MujocoModule *(*)();
}

#endif
