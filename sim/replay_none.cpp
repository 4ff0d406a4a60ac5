// The replay of a build without MuJoCo: there is no world to replay, so the
// stand-in refuses HEXAPOD_SIM_REPLAY before the run.
#include "sim/replay.h"

struct Replay {};

bool replay_available() { return false; }
Replay *replay_open(const std::string &, const PhysicsWorld *, const RunWorld &, std::string &error) {
  error = "this build has no physics engine";
  return nullptr;
}
void replay_after_step(Replay *, const PhysicsWorld *, long long) {}
bool replay_close(Replay *, std::string &) { return true; }
