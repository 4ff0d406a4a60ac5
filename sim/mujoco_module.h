// The MuJoCo side of the stand-in as one loadable module: every function the
// stand-in reaches in it, in one table. The stand-in loads the module on the
// first use of a world, so a physics-free run never loads MuJoCo.
//
// A new MuJoCo function joins by: its source file compiled into the module
// (hexapod_mujoco in sim/CMakeLists.txt); a pointer in MujocoModule below,
// set in the table at the end of physics_mujoco.cpp; and, outside the module,
// a forwarder of the same signature (in physics_loader.cpp or a loader file of
// its own) that calls it through mujoco_module_load()'s table.
#ifndef HEXAPOD_SIM_MUJOCO_MODULE_H
#define HEXAPOD_SIM_MUJOCO_MODULE_H

#include <csignal>
#include <cstdint>
#include <string>

struct PhysicsWorld;
struct WorldSource;
struct StateLog;
struct Replay;
struct RunWorld;
struct VideoQuality;

// bumped whenever the table changes, so a stale module is refused
inline constexpr int MUJOCO_MODULE_VERSION = 8;
// the one symbol the module exports: a function returning its table
inline constexpr const char *MUJOCO_MODULE_ENTRY = "hexapod_mujoco_module";

struct MujocoModule {
  int version;
  PhysicsWorld *(*open)(const WorldSource &source, std::string &error, std::uint32_t seed, double timestep_s);
  void (*close)(PhysicsWorld *world);
  int (*actuator)(const PhysicsWorld *world, const char *name);
  bool (*has_gps)(const PhysicsWorld *world);
  void (*disable)(PhysicsWorld *world, int actuator);
  void (*set_target)(PhysicsWorld *world, int actuator, double position);
  bool (*step)(PhysicsWorld *world, int milliseconds, std::string &error);
  void (*gps)(const PhysicsWorld *world, double xyz[3]);
  // the state log of sim/state_log.h
  StateLog *(*state_open)(const std::string &path, const PhysicsWorld *world, const int actuators[12],
                          std::string &error);
  void (*state_row)(StateLog *log, const PhysicsWorld *world, long long pass, double seconds);
  bool (*state_close)(StateLog *log, std::string &error);
  // the offscreen video of sim/video.h
  bool (*video_open)(PhysicsWorld *world, const char *path, const char *size, std::string &error,
                     const VideoQuality &quality, const volatile std::sig_atomic_t *stop);
  void (*video_after_step)(PhysicsWorld *world, long long simulated_ms);
  void (*video_close)();
  void (*video_abandon)();
  // the replay of sim/replay.h
  Replay *(*replay_open)(const std::string &path, const PhysicsWorld *world, const RunWorld &run,
                         std::string &error);
  void (*replay_after_step)(Replay *replay, const PhysicsWorld *world, long long simulated_ms);
  bool (*replay_close)(Replay *replay, std::string &error);
};

extern "C" {
using MujocoModuleEntry = const MujocoModule *(*)();
}

// outside the module: its table, loaded on the first call and kept for the
// process's life; nullptr with a one-line reason when it cannot be loaded
const MujocoModule *mujoco_module_load(std::string &error);

#endif
