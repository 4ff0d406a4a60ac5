// The stand-in's settings: every HEXAPOD_SIM_* environment variable read,
// checked and refused in one place, and the stand-in's files checked against
// the controller's files of the run and one another. Any other HEXAPOD_SIM_*
// name is refused as a typo.
#ifndef HEXAPOD_SIM_SETTINGS_H
#define HEXAPOD_SIM_SETTINGS_H

#include <string>

#include "sim/engine.h"
#include "sim/robot.h"

struct Settings {
  std::string robot = "hexapod";     // HEXAPOD_SIM_ROBOT ("" is a name like any other)
  bool removed[ROBOT_DEVICES] = {};  // HEXAPOD_SIM_REMOVE, by device index
  long long passes = 0;              // HEXAPOD_SIM_STEPS, or HEXAPOD_SIM_SECONDS in 16 ms steps
  double gps_velocity[3] = {0.0, 0.0, 0.0};  // HEXAPOD_SIM_GPS_VELOCITY, the physics-free robot's
  std::string log_path;     // HEXAPOD_SIM_LOG, "" for none
  std::string state_path;   // HEXAPOD_SIM_STATE, "" for none
  std::string video_path;   // HEXAPOD_SIM_VIDEO, "" for none
  std::string video_size;   // HEXAPOD_SIM_VIDEO_SIZE, "" for the default
  std::string replay_path;  // HEXAPOD_SIM_REPLAY, or replay.js beside the state log; "" for none
  VideoCamera camera = VideoCamera::follow;  // HEXAPOD_SIM_VIDEO_CAMERA
  // HEXAPOD_SIM_WORLD: its path "" for the physics-free robot; its seed the
  // generated ground's (the world's seed=, or HEXAPOD_SIM_SEED), its
  // timestep HEXAPOD_SIM_TIMESTEP's (0: the world's own)
  WorldSpec world;
};

// the settings of this run; a refused one ends the process with one "[sim]"
// line naming it (sim/say.h)
Settings settings_read();

#endif
