// The stand-in's state log (HEXAPOD_SIM_STATE): one CSV row per 16 ms step
// of the physics world, the robot's state as the GPS saw it in that pass.
// Owns its file; reads the world through sim/mujoco_world.h.
#ifndef HEXAPOD_SIM_STATE_LOG_H
#define HEXAPOD_SIM_STATE_LOG_H

#include <string>

struct PhysicsWorld;
struct StateLog;

// true when this build can keep a state log (it has a physics engine)
bool state_log_available();

// create the log at path for this world and write its header; the twelve
// actuator indices are the motors' in the stand-in's device order (-1 for a
// motor the model lacks: its columns stay empty). nullptr with a one-line
// reason in error when the world has no gps site (nothing is created) or the
// file cannot be opened or written.
StateLog *state_log_open(const std::string &path, const PhysicsWorld *world, const int actuators[12],
                         std::string &error);

// one row: the state after the physics step of pass `pass`, at `seconds` of
// simulated time. After a failed write the log keeps no more rows and the
// failure waits for state_log_close.
void state_log_row(StateLog *log, const PhysicsWorld *world, long long pass, double seconds);

// flush and close; false with a one-line reason when a write, the flush or
// the close failed. Frees the log either way.
bool state_log_close(StateLog *log, std::string &error);

#endif
