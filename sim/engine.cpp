// sim/engine.h as the stand-in sees it: every call forwarded to the MuJoCo
// module, which is loaded on the first world opened. Until then (and in a
// physics-free run, always) MuJoCo is not in the process. A build without
// MuJoCo has no module: no world opens, so no other call is made.
#include "sim/engine.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "sim/mujoco/module.h"

namespace {

#ifdef HEXAPOD_SIM_MODULE_FILE
constexpr bool HAVE_PHYSICS = true;
// the module's file name, and where the build put it
constexpr const char *MODULE_FILE = HEXAPOD_SIM_MODULE_FILE;
constexpr const char *BUILT_MODULE = HEXAPOD_SIM_MODULE_PATH;
#else
constexpr bool HAVE_PHYSICS = false;
constexpr const char *MODULE_FILE = "";
constexpr const char *BUILT_MODULE = "";
#endif

// set once by the first world opened, kept for the process's life (MuJoCo
// holds global state); volatile: video_abandon reads it in a signal handler
const MujocoModule *volatile module = nullptr;

// lib/hexapod beside an installed bin/, else the module beside the
// executable, else the build's
std::string module_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path dir = exe.parent_path();
    for (const auto &path : {dir / ".." / "lib" / "hexapod" / MODULE_FILE, dir / MODULE_FILE})
      if (std::filesystem::is_regular_file(path, ec)) return path.lexically_normal().string();
  }
  return BUILT_MODULE;
}

// the module's table, loaded on the first call; nullptr with a one-line reason
const MujocoModule *load(std::string &error) {
  if (module != nullptr) return module;
  if (!HAVE_PHYSICS) {
    error = "this build has no physics engine (install libmujoco-dev and rebuild)";
    return nullptr;
  }
  const std::string path = module_path();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    error = "cannot load the physics module: " + std::string(reason ? reason : path);
    return nullptr;
  }
  const auto entry = reinterpret_cast<MujocoModuleEntry>(dlsym(handle, MUJOCO_MODULE_ENTRY));
  const MujocoModule *table = entry ? entry() : nullptr;
  if (table == nullptr || table->version != MUJOCO_MODULE_VERSION) {
    error = "the physics module " + path + " is not this build's";
    return nullptr;
  }
  module = table;
  return module;
}

}  // namespace

bool engine_has_physics() { return HAVE_PHYSICS; }

World *world_open(const WorldSpec &spec, std::string &error) {
  const MujocoModule *m = load(error);
  return m ? m->open(spec, error) : nullptr;
}

// every other call has a world (or a recorder of one), so the module is loaded
void world_close(World *world) {
  if (world != nullptr) module->close(world);
}
int world_actuator(const World *world, const char *name) { return module->actuator(world, name); }
bool world_has_gps(const World *world) { return module->has_gps(world); }
void world_disable(World *world, int actuator) { module->disable(world, actuator); }
void world_set_target(World *world, int actuator, double position) { module->set_target(world, actuator, position); }
bool world_step(World *world, int milliseconds, std::string &error) { return module->step(world, milliseconds, error); }
void world_gps(const World *world, double xyz[3]) { module->gps(world, xyz); }

StateLog *state_log_open(int fd, const std::string &path, const World *world, const int actuators[ROBOT_MOTORS],
                         std::string &error) {
  return module->state_open(fd, path, world, actuators, error);
}
void state_log_row(StateLog *log, const World *world, long long pass, double seconds) {
  module->state_row(log, world, pass, seconds);
}
bool state_log_close(StateLog *log, std::string &error) { return module->state_close(log, error); }

Replay *replay_open(const OwnPartialFile &claimed, const World *world, std::string &error) {
  return module->replay_start(claimed, world, error);
}
void replay_after_step(Replay *replay, const World *world, long long simulated_ms) {
  module->replay_step(replay, world, simulated_ms);
}
bool replay_close(Replay *replay, std::string &error) { return module->replay_end(replay, error); }

bool video_open(World *world, const OwnPartialFile *claimed, int width, int height, std::string &error,
                const VideoQuality &quality, const volatile std::sig_atomic_t *stop) {
  if (module->video_start == nullptr) {
    error = "this build cannot record video (it needs MuJoCo and EGL)";
    // the claim is dropped on every failure
    if (claimed != nullptr) own_file_give_up(*claimed);
    return false;
  }
  return module->video_start(world, claimed, width, height, error, quality, stop);
}
void video_after_step(World *world, long long simulated_ms) {
  if (module->video_step != nullptr) module->video_step(world, simulated_ms);
}
void video_close() {
  if (module != nullptr && module->video_end != nullptr) module->video_end();
}
// plain reads of the table: safe in a signal handler
void video_abandon() {
  const MujocoModule *m = module;
  if (m != nullptr && m->video_drop != nullptr) m->video_drop();
}
