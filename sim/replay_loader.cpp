// The replay as the stand-in sees it: sim/replay.h, forwarded to the MuJoCo
// module. A replay is opened only for a world, so the module is loaded by then.
#include <string>

#include "sim/mujoco_module.h"
#include "sim/replay.h"

bool replay_available() { return true; }

Replay *replay_open(const std::string &path, const PhysicsWorld *world, const RunWorld &run, std::string &error) {
  const MujocoModule *m = mujoco_module_load(error);
  return m ? m->replay_open(path, world, run, error) : nullptr;
}

void replay_after_step(Replay *replay, const PhysicsWorld *world, long long simulated_ms) {
  std::string error;
  mujoco_module_load(error)->replay_after_step(replay, world, simulated_ms);
}

bool replay_close(Replay *replay, std::string &error) { return mujoco_module_load(error)->replay_close(replay, error); }
