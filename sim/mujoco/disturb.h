// What is done to the robot beside the controller's commands, on the
// compiled model and at every physics timestep: pushes on the torso
// (HEXAPOD_SIM_PUSH), damaged joints (HEXAPOD_SIM_DAMAGE: locked, weak; a
// removed leg is left out of the model's text before it compiles,
// sim/world_files.h), and the robot's first touches of world geoms other
// than the floor, for the state log's push and first_touch columns.
#ifndef HEXAPOD_SIM_MUJOCO_DISTURB_H
#define HEXAPOD_SIM_MUJOCO_DISTURB_H

#include <string>

#include "sim/engine.h"

struct World;

// the damage on world's compiled model, after its servos are made and
// before its state is: a locked joint's range closed on its start angle, a
// weak joint's stall torque scaled. false with a one-line reason when the
// model lacks a damaged joint.
bool disturb_damage(World *world, const WorldDamage &damage, std::string &error);

// the pushes, the phase tracking and the touch bookkeeping, once the
// world's state is at its start (the torso's heading read from it). false
// with a one-line reason for pushes on a world without a torso body.
bool disturb_open(World *world, const WorldSpec &source, std::string &error);

// at the start of a 16 ms step: leg r0's hip set-point cycle seen anew
// (a phased push's start is known from it), the step's push number and
// first touches cleared
void disturb_step_start(World *world);

// before a physics timestep: the force of every push acting on it
void disturb_before_timestep(World *world);

// after it: its contacts' first touches, and the clock
void disturb_after_timestep(World *world);

#endif
