// The MuJoCo world behind sim/engine.h's World, for the module's sources
// beside the world's own (the state log, the replay, the video).
#ifndef HEXAPOD_SIM_MUJOCO_WORLD_H
#define HEXAPOD_SIM_MUJOCO_WORLD_H

#include <mujoco/mujoco.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/mujoco/servo.h"
#include "sim/robot.h"

// A world owns one compiled model and one simulation state. The model's
// timestep is a whole number of microseconds, timestep_us, and every span
// that world_step advances is a whole number of timesteps. warning_seen[i]
// is MuJoCo's count of warnings of kind i when world_step last looked, so
// that each new divergence is noticed once.
//
// positive_work[a] and negative_work[a] (joules, >= 0 and <= 0) are the work
// of actuator a summed over the timesteps of the last world_step, one term
// per timestep, split by the term's sign. A term is the midpoint rule: the
// force applied during the timestep times the mean of the actuator's
// velocity at its start and at its end, times the timestep; under the
// semi-implicit step that is the kinetic energy the force added. (The start
// velocity's term and the end velocity's, force times displacement, are off
// by first-order errors of opposite sign: -23 % and +40 % of the converged
// work at 8 ms, where the midpoint rule is +5 %; docs/measurement-physics.md.) An
// actuator that drives no hinge or slide joint directly has only its start
// velocity.
struct World {
  mjModel *model = nullptr;
  mjData *data = nullptr;
  int gps_site = -1;
  // the robot in the model, for its recorders: leg k's foot geom
  // (ROBOT_FOOT_PREFIX + ROBOT_LEG_NAMES[k]; -1 when absent), and its root
  // body, whose subtree's centre of mass is the robot's (the GPS site's;
  // without one the first body)
  int feet[ROBOT_LEGS] = {};
  int root = 0;
  long timestep_us = 0;
  int warning_seen[mjNWARNING] = {};
  std::vector<double> positive_work;
  std::vector<double> negative_work;
  // per actuator, over the timesteps of the last world_step too: the peak
  // |force| applied, and the electrical energy (joules) its motor drew
  // (servo_electrical_power, for a robot motor; 0 for any other actuator);
  // step_s is that step's span
  std::vector<double> peak_force;
  std::vector<double> electrical_energy;
  double step_s = 0.0;
  // the robot's form (sim/mujoco/servo.h): whether its motors are servos,
  // the stall torques' scale; per actuator its servo, its set-point (for a
  // servo the loop's, for any other the control) and its motor's class
  // (nullptr: not one of the robot's motors)
  bool servo_robot = false;
  double torque_scale = 1.0;
  std::vector<Servo> servo;
  std::vector<double> setpoint;
  std::vector<const ServoClass *> motor_class;
  // the world as the state log names it (WorldSpec's label), as the video's
  // corner and the replay name it (world_shown_name), and the seed its
  // ground was drawn from (seeded: it has a generated ground, the height
  // field sim/mujoco/terrain.h fills; every record names the seed only then)
  std::string label;
  std::string shown_name;
  bool seeded = false;
  std::uint32_t seed = 0;
  // the pushes and the damage as the state log's header names them
  std::string push_label;
  std::string damage_label;
  // simulated time in whole microseconds: timesteps start at its multiples
  long long elapsed_us = 0;
  // the pushes (sim/mujoco/disturb.h): each one's first timestep's start in
  // microseconds (-1 while a phased push waits for its moment), the torso
  // body they act on, the walk's start heading (cos, sin of the torso's yaw
  // at t = 0), and the lowest number of a push acting in the last step (0:
  // none)
  std::vector<WorldPush> pushes;
  std::vector<long long> push_start_us;
  int torso_body = -1;
  double heading[2] = {1.0, 0.0};
  int push_in_step = 0;
  // leg r0's hip set-point cycle: its actuator, the set-point of the step
  // before and when that step began, the last upward zero crossing and the
  // cycle's period before it (seconds; negative while unknown)
  int phase_actuator = -1;
  double phase_setpoint = 0.0;
  double phase_setpoint_s = -1.0;
  double last_crossing_s = -1.0;
  double period_s = -1.0;
  // first touches: each geom's index among the robot's (-1: a world geom),
  // the floor geom, the (world geom, robot geom) pairs touched so far (ngeom
  // x the robot's geoms), and the last step's new ones as the state log
  // writes them
  std::vector<int> robot_geom;
  int robot_geoms = 0;
  int floor_geom = -1;
  std::vector<char> touched;
  std::string first_touches;
};

// whether contact c is one of the geom's that the constraint solver holds
// (a foot on the ground; not one inside the margin only)
inline bool world_contact_of(const mjContact &c, int geom) {
  return c.efc_address >= 0 && (c.geom1 == geom || c.geom2 == geom);
}

#endif
