// A world's model form (sim/engine.h's ModelForm: the contact model and the
// servo robot's whole-body contact) and its seeded start, applied to the
// compiled model before its simulation state is made. The servo actuators
// and the joint scales are sim/mujoco/servo.cpp's.
#ifndef HEXAPOD_SIM_MUJOCO_MODEL_FORM_H
#define HEXAPOD_SIM_MUJOCO_MODEL_FORM_H

#include <mujoco/mujoco.h>

#include <cstdint>

#include "sim/engine.h"

// how far a seeded start is from the model's: the heading uniform in
// +-START_YAW_DEG about the vertical through the torso's centre, the
// position uniform in +-START_SHIFT_M along x and y, and the height uniform
// in 0..START_RISE_M above the model's (the robot is set down, never into
// the ground). A robot put down by hand on a mark, facing a line, is off by
// about so much.
inline constexpr double START_YAW_DEG = 10.0;
inline constexpr double START_SHIFT_M = 0.02;
inline constexpr double START_RISE_M = 0.004;

struct StartOffset {
  double yaw_rad = 0.0;  // + turns left (about +z)
  double x_m = 0.0, y_m = 0.0, z_m = 0.0;
};

// the offset of seed's start: the same seed, the same offset on every
// machine. Drawn in this order (yaw, x, y, height) from a splitmix64 of its
// own, started at (seed << 32) ^ START_STREAM, a stream apart from the
// terrain's (which starts at (seed << 32) ^ its height field's index)
inline constexpr std::uint64_t START_STREAM = 0x7374617274ULL;  // "start"
StartOffset start_offset(std::uint32_t seed);

// apply spec.form and spec's seeded start to model, after it has compiled
// and before its state is made (world_open):
// - cone and impratio: the model's option, where given;
// - friction: the sliding friction of every contact pair (both tangential
//   terms) and of every geom (the first term), where given (else the
//   model's custom numeric CONTACT_FRICTION_NUMERIC, where it has one), so
//   every contact has it whether it comes from a pair or from its geoms'
//   collision bits;
// - robot=servo: the thighs and shanks (sim/world_files.h's names) collide
//   as the feet and torso do, contype 2 and conaffinity 1; robot=ideal
//   leaves them touching nothing, the robot as it was first built;
// - with a seed given (spec.seed_given): the torso's free joint, and that of
//   every free body welded to the torso (a payload), moved by
//   start_offset(spec.seed) as one rigid body. A model without a torso of a
//   free joint is not moved.
void model_form_apply(mjModel *model, const WorldSpec &spec);

#endif
