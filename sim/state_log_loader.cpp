// The state log as the stand-in sees it: sim/state_log.h, forwarded to the
// MuJoCo module. A log is opened only for a world, so the module is loaded
// by then.
#include <string>

#include "sim/mujoco_module.h"
#include "sim/state_log.h"

namespace {

const MujocoModule *loaded() {
  std::string error;
  return mujoco_module_load(error);
}

}  // namespace

bool state_log_available() { return true; }

StateLog *state_log_open(const std::string &path, const PhysicsWorld *world, const int actuators[12],
                         std::string &error) {
  const MujocoModule *m = mujoco_module_load(error);
  return m ? m->state_open(path, world, actuators, error) : nullptr;
}

void state_log_row(StateLog *log, const PhysicsWorld *world, long long pass, double seconds) {
  loaded()->state_row(log, world, pass, seconds);
}

bool state_log_close(StateLog *log, std::string &error) { return loaded()->state_close(log, error); }
