// The physics backend as the stand-in sees it: sim/physics.h, forwarded to
// the MuJoCo module, which is loaded on the first world opened. Until then
// (and in a physics-free run, always) MuJoCo is not in the process.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "sim/mujoco_module.h"
#include "sim/physics.h"
#include "sim/world_files.h"

namespace {

// the module's file name, and where the build put it
constexpr const char *MODULE_FILE = HEXAPOD_SIM_MODULE_FILE;
constexpr const char *BUILT_MODULE = HEXAPOD_SIM_MODULE_PATH;

const MujocoModule *module = nullptr;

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

}  // namespace

// kept for the process's life: MuJoCo holds global state
const MujocoModule *mujoco_module_load(std::string &error) {
  if (module != nullptr) return module;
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

bool physics_available() { return true; }

std::string physics_default_model() {
  const std::string folder = worlds_folder();
  if (folder.empty()) return "";
  return (std::filesystem::path(folder) / DEFAULT_WORLD_FILE).string();
}

PhysicsWorld *physics_open(const WorldSource &source, std::string &error, std::uint32_t seed,
                           double timestep_s) {
  const MujocoModule *m = mujoco_module_load(error);
  return m ? m->open(source, error, seed, timestep_s) : nullptr;
}

// every other call has a world, so the module is loaded
void physics_close(PhysicsWorld *world) {
  if (world != nullptr) module->close(world);
}
int physics_actuator(const PhysicsWorld *world, const char *name) { return module->actuator(world, name); }
bool physics_has_gps(const PhysicsWorld *world) { return module->has_gps(world); }
void physics_disable(PhysicsWorld *world, int actuator) { module->disable(world, actuator); }
void physics_set_target(PhysicsWorld *world, int actuator, double position) {
  module->set_target(world, actuator, position);
}
bool physics_step(PhysicsWorld *world, int milliseconds, std::string &error) {
  return module->step(world, milliseconds, error);
}
void physics_gps(const PhysicsWorld *world, double xyz[3]) { module->gps(world, xyz); }
