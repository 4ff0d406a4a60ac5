// The MuJoCo world behind sim/physics.h, for the stand-in's own MuJoCo
// users beside the physics backend (offscreen video, the state log).
#ifndef HEXAPOD_SIM_MUJOCO_WORLD_H
#define HEXAPOD_SIM_MUJOCO_WORLD_H

#include <mujoco/mujoco.h>

// A world owns one compiled model and one simulation state. The model's
// timestep is a whole number of microseconds, timestep_us, and every span
// that physics_step advances is a whole number of timesteps. warning_seen[i]
// is MuJoCo's count of warnings of kind i when physics_step last looked, so
// that each new divergence is noticed once.
struct PhysicsWorld {
  mjModel *model = nullptr;
  mjData *data = nullptr;
  int gps_site = -1;
  long timestep_us = 0;
  int warning_seen[mjNWARNING] = {};
};

#endif
