// The stand-in's replay (HEXAPOD_SIM_REPLAY, or replay.js beside the state
// log): the bodies' poses once per video frame, 32 ms, as a small script a
// web page loads with <script src> (a page opened from file:// may not fetch
// a file). Owns its file; reads the world through sim/mujoco_world.h.
#ifndef HEXAPOD_SIM_REPLAY_H
#define HEXAPOD_SIM_REPLAY_H

#include <string>

#include "sim/run_world.h"

struct PhysicsWorld;
struct Replay;

// the replay's file name beside the state log when HEXAPOD_SIM_REPLAY is unset
inline constexpr const char *REPLAY_DEFAULT_NAME = "replay.js";

// true when this build can write a replay (it has a physics engine)
bool replay_available();

// start the replay at path: checks what is at path (sim/own_file.h's rule),
// writes the header (the model's geoms, the ground) and the first frame, the
// start pose, into a partial file of its own beside it. nullptr with a
// one-line reason when any of these fails; nothing is left behind then.
Replay *replay_open(const std::string &path, const PhysicsWorld *world, const RunWorld &run, std::string &error);

// after a step that succeeded, at simulated_ms since the start: a frame
// whenever the next frame's time is reached. After a failed write the replay
// keeps no more frames and the failure waits for replay_close.
void replay_after_step(Replay *replay, const PhysicsWorld *world, long long simulated_ms);

// finish the file and put it in place; false with a one-line reason when a
// write failed or the file cannot replace what is at its path now (then no
// file is left, an older one stays as it was). Frees the replay either way.
bool replay_close(Replay *replay, std::string &error);

#endif
