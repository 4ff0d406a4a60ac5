// The physics backend behind the stand-in simulator: one robot in a world
// loaded from a model file. The stand-in owns the controller-library calls;
// this interface owns the bodies, actuators and the GPS reading.
#ifndef HEXAPOD_SIM_PHYSICS_H
#define HEXAPOD_SIM_PHYSICS_H

#include <cmath>
#include <cstdint>
#include <string>

struct PhysicsWorld;

// the span of simulated time the stand-in advances a world by per call:
// a model's timestep must divide it
inline constexpr int PHYSICS_STEP_MS = 16;

// what is wrong with a physics timestep of `seconds`, nullptr when it is a
// whole number of microseconds that divides PHYSICS_STEP_MS
inline const char *physics_timestep_fault(double seconds) {
  const double us = seconds * 1e6;
  if (!(us >= 1.0) || std::fabs(us - std::round(us)) > 1e-6) return "is not a whole number of microseconds";
  if (us > 1000.0 * PHYSICS_STEP_MS || (1000L * PHYSICS_STEP_MS) % std::lround(us) != 0)
    return "does not divide the 16 ms step";
  return nullptr;
}

// true when this build has a physics engine
bool physics_available();
// the model file used when none is configured ("" when none is found)
std::string physics_default_model();

// the seed of generated ground (HEXAPOD_SIM_SEED) when none is set
inline constexpr std::uint32_t PHYSICS_DEFAULT_SEED = 1;

// a world to load: a model file, or the MJCF text of a world made from
// parameters (sim/world_files.h)
struct WorldSource {
  // the model file; for a text, the name it loads under: its folder is where
  // its includes and textures are found
  std::string path;
  // the model's text; "" reads the file at path
  std::string text;
  // the world as the state log's header names it
  std::string label;
};

// load a model, its generated ground (a height field named "terrain") drawn
// from seed; a timestep_s above 0 replaces the model's own timestep
// (HEXAPOD_SIM_TIMESTEP). A file the world names that is neither beside it
// nor absolute (its include of hexapod_robot.xml, when copied out of the
// worlds folder) is taken from the worlds folder. nullptr with a one-line
// reason in error on failure (the model does not load, or its timestep does
// not divide PHYSICS_STEP_MS)
PhysicsWorld *physics_open(const WorldSource &source, std::string &error,
                           std::uint32_t seed = PHYSICS_DEFAULT_SEED, double timestep_s = 0.0);
inline PhysicsWorld *physics_open(const std::string &model_path, std::string &error,
                                  std::uint32_t seed = PHYSICS_DEFAULT_SEED, double timestep_s = 0.0) {
  return physics_open(WorldSource{model_path, "", model_path}, error, seed, timestep_s);
}
void physics_close(PhysicsWorld *world);

// index of the actuator named name, -1 when the model has none
int physics_actuator(const PhysicsWorld *world, const char *name);
// true when the model has a site named gps
bool physics_has_gps(const PhysicsWorld *world);
// take an actuator out of the robot: it exerts no force from now on
void physics_disable(PhysicsWorld *world, int actuator);
// the position set-point (joint angle, radians) of one actuator
void physics_set_target(PhysicsWorld *world, int actuator, double position);
// advance by milliseconds of simulated time, in whole timesteps, summing
// each actuator's work over them (see sim/mujoco_world.h); false (with a
// reason) when the simulation has gone unstable
bool physics_step(PhysicsWorld *world, int milliseconds, std::string &error);
// the GPS position in the platform's y-up frame: x forward, y up,
// z = minus the model's y; NaN without a gps site
void physics_gps(const PhysicsWorld *world, double xyz[3]);

#endif
