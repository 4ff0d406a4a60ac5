// The state log of a build without MuJoCo: there is no world state to log,
// so the stand-in refuses HEXAPOD_SIM_STATE before the run.
#include "sim/state_log.h"

struct StateLog {};

bool state_log_available() { return false; }
StateLog *state_log_open(const std::string &, const PhysicsWorld *, const int[12], std::string &error) {
  error = "this build has no physics engine";
  return nullptr;
}
void state_log_row(StateLog *, const PhysicsWorld *, long long, double) {}
bool state_log_close(StateLog *, std::string &) { return true; }
