// The MuJoCo world of sim/engine.h: one robot model and its simulation
// state, the position set-points of its actuators and the GPS site on its
// torso.
#include "sim/engine.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/mujoco/disturb.h"
#include "sim/mujoco/model_form.h"
#include "sim/mujoco/terrain.h"
#include "sim/mujoco/world.h"
#include "sim/world_files.h"

namespace {

// every line of ours on standard error starts so
constexpr const char *MESSAGE_PREFIX = "[sim] ";
// exit status of a fatal engine error, as when the simulator cannot be reached
constexpr int FATAL_EXIT_STATUS = 2;

// an engine error leaves MuJoCo in an undefined state: report and end the
// process, never return into the engine
[[noreturn]] void on_mujoco_error(const char *message) {
  std::fprintf(stderr, "%sMuJoCo error: %s\n", MESSAGE_PREFIX, message);
  std::fflush(stderr);
  std::exit(FATAL_EXIT_STATUS);
}

// MuJoCo raises each kind of warning once per simulation state
void on_mujoco_warning(const char *message) {
  std::fprintf(stderr, "%sMuJoCo warning: %s\n", MESSAGE_PREFIX, message);
  std::fflush(stderr);
}

// replace the default handlers, whose error handler waits for Enter
void install_handlers() {
  mju_user_error = on_mujoco_error;
  mju_user_warning = on_mujoco_warning;
}

// the first of the warnings that mean a diverged simulation (MuJoCo has
// reset the state already), nullptr when none is new since the last check
const char *new_instability(World *world) {
  static constexpr struct {
    int kind;
    const char *reason;
  } DIVERGENCE[] = {
      {mjWARN_BADQPOS, "NaN or huge joint positions"},
      {mjWARN_BADQVEL, "NaN or huge joint velocities"},
      {mjWARN_BADQACC, "NaN or huge joint accelerations"},
  };
  const char *reason = nullptr;
  for (const auto &w : DIVERGENCE) {
    const int number = world->data->warning[w.kind].number;
    if (number != world->warning_seen[w.kind] && reason == nullptr) reason = w.reason;
    world->warning_seen[w.kind] = number;
  }
  return reason;
}

// the velocity of actuator a after the timestep just taken: its gear times
// the joint's velocity for a hinge or slide it drives directly, else the
// velocity at the timestep's start
double end_velocity(const mjModel *m, const mjData *d, int a) {
  const int joint = m->actuator_trnid[2 * a];
  if (m->actuator_trntype[a] != mjTRN_JOINT || joint < 0 ||
      (m->jnt_type[joint] != mjJNT_HINGE && m->jnt_type[joint] != mjJNT_SLIDE))
    return d->actuator_velocity[a];
  return m->actuator_gear[6 * a] * d->qvel[m->jnt_dofadr[joint]];
}

// after mj_step: actuator_force and actuator_velocity are still those of the
// timestep's start, the force applied throughout it; one midpoint term of
// each actuator's work (sim/mujoco/world.h), its peak force and its motor's
// electrical energy at the same midpoint velocity
void add_work(World *world) {
  const mjModel *m = world->model;
  const mjData *d = world->data;
  for (int a = 0; a < m->nu; ++a) {
    const auto i = static_cast<std::size_t>(a);
    const double force = d->actuator_force[a];
    const double velocity = 0.5 * (d->actuator_velocity[a] + end_velocity(m, d, a));
    const double work = force * velocity * m->opt.timestep;
    if (work > 0.0)
      world->positive_work[i] += work;
    else
      world->negative_work[i] += work;
    world->peak_force[i] = std::fmax(world->peak_force[i], std::fabs(force));
    // a robot motor's joint velocity: the actuator's over its gear
    if (world->motor_class[i] != nullptr)
      world->electrical_energy[i] += servo_electrical_power(*world->motor_class[i], force * m->actuator_gear[6 * a],
                                                            velocity / m->actuator_gear[6 * a]) *
                                     m->opt.timestep;
  }
}

struct VfsDelete {
  void operator()(mjVFS *vfs) const {
    mj_deleteVFS(vfs);
    delete vfs;
  }
};

bool add_to_vfs(mjVFS *vfs, const std::string &name, const std::string &bytes, std::string &error) {
  if (mj_makeEmptyFileVFS(vfs, name.c_str(), static_cast<int>(bytes.size())) != 0) {
    error = "cannot hold " + name + " in memory";
    return false;
  }
  const int i = mj_findFileVFS(vfs, name.c_str());
  if (!bytes.empty()) std::memcpy(vfs->filedata[i], bytes.data(), bytes.size());
  return true;
}

// What MuJoCo reads from memory rather than from beside the world: the text
// of a world made from parameters, and the files the world names that are
// absolute or found only in the worlds folder (sim/world_files.h). No VFS
// when there are none, so a world of plain files loads as MuJoCo loads it.
//
// A named world on the servo robot is given from memory with the floor's
// pairs with the thighs and shanks (world_text_with_floor_pairs).
//
// With a leg removed (HEXAPOD_SIM_DAMAGE) the world's text and every file
// it includes are given from memory without the leg (world_text_without_legs),
// so the model compiles without its bodies, pairs and motors.
bool world_files_in_memory(const WorldSpec &source, std::unique_ptr<mjVFS, VfsDelete> &vfs, std::string &error) {
  namespace fs = std::filesystem;
  std::string text = source.text;
  const bool *removed = source.damage.leg_removed;
  const bool legs_removed = std::find(removed, removed + ROBOT_LEGS, true) != removed + ROBOT_LEGS;
  // a file that cannot be read here is left to MuJoCo and its own message
  if (text.empty() && !read_regular_file(source.path, text, error)) return true;
  std::vector<std::pair<std::string, std::string>> borrowed;
  const std::string folder = fs::path(source.path).parent_path().string();
  const std::string world_folder = folder.empty() ? "." : folder;
  if (!world_borrowed_files(text, world_folder, worlds_folder(), borrowed, error) ||
      !world_files_are_regular(text, world_folder, borrowed, error))
    return false;
  // a named world's floor pairs with the servo robot's thighs and shanks
  const bool floor_pairs = world_has_floor_pairs(source);
  if (borrowed.empty() && source.text.empty() && !legs_removed && !floor_pairs) return true;
  // (name, bytes) of each file in memory
  std::vector<std::pair<std::string, std::string>> files;
  if (!source.text.empty() || legs_removed || floor_pairs)
    files.emplace_back(fs::path(source.path).filename().string(),
                       world_text_without_legs(floor_pairs ? world_text_with_floor_pairs(text) : text, removed));
  for (const auto &[name, path] : borrowed) {
    std::string bytes;
    if (!read_regular_file(path, bytes, error)) return false;
    files.emplace_back(name, std::move(bytes));
  }
  if (legs_removed)
    for (const WorldFileRead &read : world_files_read(text, world_folder, borrowed)) {
      if (read.what != "included file") continue;
      const std::string name = fs::path(read.path).filename().string();
      auto known = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == name; });
      std::string bytes;
      if (known == files.end()) {
        if (!read_regular_file(read.path, bytes, error)) return false;
        files.emplace_back(name, std::move(bytes));
        known = files.end() - 1;
      }
      known->second = world_text_without_legs(known->second, removed);
    }
  vfs.reset(new mjVFS);
  mj_defaultVFS(vfs.get());
  for (const auto &[name, bytes] : files)
    if (!add_to_vfs(vfs.get(), name, bytes, error)) return false;
  return true;
}

bool state_is_finite(const mjModel *m, const mjData *d) {
  for (int i = 0; i < m->nq; ++i)
    if (!std::isfinite(d->qpos[i])) return false;
  for (int i = 0; i < m->nv; ++i)
    if (!std::isfinite(d->qvel[i])) return false;
  return true;
}

}  // namespace

World *world_open(const WorldSpec &source, std::string &error) {
  const std::uint32_t seed = source.seed;
  const double timestep_s = source.timestep_s;
  install_handlers();

  // 1. load and compile the model, from a regular file of at most
  // WORLD_FILE_MAX_MB only: MuJoCo's read of a FIFO would wait for a writer,
  // of a device would take what it gives, of a huge file would run out of
  // memory
  const std::string &model_path = source.path;
  if (source.text.empty()) {
    error = world_file_fault(model_path);
    if (!error.empty()) return nullptr;
  }
  std::unique_ptr<mjVFS, VfsDelete> vfs;
  if (!world_files_in_memory(source, vfs, error)) return nullptr;
  char reason[1000] = "";
  mjModel *model = mj_loadXML(model_path.c_str(), vfs.get(), reason, sizeof reason);
  if (model == nullptr) {
    // MuJoCo's messages run over several lines: keep one
    std::string text = reason[0] ? reason : "unknown reason";
    for (char &c : text)
      if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    error = text;
    return nullptr;
  }

  // 2. the model must have a timestep (its own or the one given) of whole
  // microseconds that divides the stand-in's step; a GPS site is optional
  // (without one there is no GPS)
  if (timestep_s > 0.0) model->opt.timestep = timestep_s;
  const char *timestep_fault = world_timestep_fault(model->opt.timestep);
  if (timestep_fault != nullptr) {
    char text[120];
    std::snprintf(text, sizeof text, "timestep %g s %s", model->opt.timestep, timestep_fault);
    error = text;
    mj_deleteModel(model);
    return nullptr;
  }
  const int gps_site = mj_name2id(model, mjOBJ_SITE, ROBOT_GPS_NAME);

  // a generated ground (the rough world's bumps) from the seed
  int seeded = 0;
  if (!terrain_fill(model, seed, error, &seeded)) {
    mj_deleteModel(model);
    return nullptr;
  }
  // the contact model, the servo robot's whole-body contact, a seeded start
  model_form_apply(model, source);

  // 3. the initial state: the model's reference pose, at rest, positions computed
  auto *world = new World;
  world->model = model;
  world->data = mj_makeData(model);
  world->gps_site = gps_site;
  for (int k = 0; k < ROBOT_LEGS; ++k)
    world->feet[k] = mj_name2id(model, mjOBJ_GEOM, (std::string(ROBOT_FOOT_PREFIX) + ROBOT_LEG_NAMES[k]).c_str());
  world->root = gps_site >= 0 ? model->body_rootid[model->site_bodyid[gps_site]] : (model->nbody > 1 ? 1 : 0);
  world->timestep_us = std::lround(model->opt.timestep * 1e6);
  world->positive_work.assign(static_cast<std::size_t>(model->nu), 0.0);
  world->negative_work.assign(static_cast<std::size_t>(model->nu), 0.0);
  world->label = source.label;
  world->shown_name = world_shown_name(source);
  world->seeded = seeded > 0;
  world->seed = seed;
  // the robot's form: its motors as servos or as the model has them; its
  // joints' damping and armature scaled (sim/mujoco/servo.h)
  servo_apply_form(world, source.form);
  // locked and weak joints; then the pushes, from the start's heading
  if (!disturb_damage(world, source.damage, error)) {
    world_close(world);
    return nullptr;
  }
  mj_resetData(model, world->data);
  mj_forward(model, world->data);
  if (!disturb_open(world, source, error)) {
    world_close(world);
    return nullptr;
  }
  return world;
}

void world_close(World *world) {
  if (world == nullptr) return;
  mj_deleteData(world->data);
  mj_deleteModel(world->model);
  delete world;
}

int world_actuator(const World *world, const char *name) {
  return mj_name2id(world->model, mjOBJ_ACTUATOR, name);
}

bool world_has_gps(const World *world) { return world->gps_site >= 0; }

// no gain, no bias: the actuator force is zero whatever its control; a
// servo leaves the loop, which sets it no more torque
void world_disable(World *world, int actuator) {
  if (actuator < 0 || actuator >= world->model->nu) return;
  world->servo[static_cast<std::size_t>(actuator)].on = false;
  for (int i = 0; i < mjNGAIN; ++i) world->model->actuator_gainprm[actuator * mjNGAIN + i] = 0.0;
  for (int i = 0; i < mjNBIAS; ++i) world->model->actuator_biasprm[actuator * mjNBIAS + i] = 0.0;
  world->data->ctrl[actuator] = 0.0;
}

void world_set_target(World *world, int actuator, double position) {
  if (actuator < 0 || actuator >= world->model->nu) return;
  world->setpoint[static_cast<std::size_t>(actuator)] = position;
  // a servo's control is the loop's torque; any other actuator's is its set-point
  if (!world->servo[static_cast<std::size_t>(actuator)].on) world->data->ctrl[actuator] = position;
}

bool world_step(World *world, int milliseconds, std::string &error) {
  const mjModel *m = world->model;
  mjData *d = world->data;

  // 1. the span in whole timesteps
  const long span_us = 1000L * milliseconds;
  if (milliseconds < 0 || span_us % world->timestep_us != 0) {
    error = "cannot step " + std::to_string(milliseconds) + " ms in whole timesteps of " +
            std::to_string(world->timestep_us) + " us";
    return false;
  }

  // 2. the steps and their work; MuJoCo resets a diverged state (time back
  // to 0) and warns, so each step is checked before the next one starts from
  // the reset state
  const long steps = span_us / world->timestep_us;
  world->positive_work.assign(world->positive_work.size(), 0.0);
  world->negative_work.assign(world->negative_work.size(), 0.0);
  world->peak_force.assign(world->peak_force.size(), 0.0);
  world->electrical_energy.assign(world->electrical_energy.size(), 0.0);
  world->step_s = static_cast<double>(steps) * m->opt.timestep;
  disturb_step_start(world);
  for (long i = 0; i < steps; ++i) {
    const double t = d->time;
    if (world->servo_robot) servo_control(world);
    disturb_before_timestep(world);
    mj_step(m, d);
    const char *reason = new_instability(world);
    if (reason == nullptr && !(d->time > t)) reason = "the state was reset";
    if (reason != nullptr) {
      error = std::string(reason) + " at t = " + std::to_string(t) + " s";
      return false;
    }
    add_work(world);
    disturb_after_timestep(world);
  }

  // 3. a state that is not finite but below MuJoCo's limits
  if (!state_is_finite(m, d)) {
    error = "a state that is not finite at t = " + std::to_string(d->time) + " s";
    return false;
  }
  return true;
}

// MuJoCo's frame is z-up; the platform's is y-up with z = minus MuJoCo's y
void world_gps(const World *world, double xyz[3]) {
  if (world->gps_site < 0) {
    xyz[0] = xyz[1] = xyz[2] = std::nan("");
    return;
  }
  const mjtNum *p = world->data->site_xpos + 3 * world->gps_site;
  xyz[0] = p[0];
  xyz[1] = p[2];
  xyz[2] = -p[1];
}
