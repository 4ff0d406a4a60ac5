// The stand-in simulator: our implementation of the eight controller-library
// calls, configured by HEXAPOD_SIM_* environment variables (sim/settings.h).
// It runs a physics world (by default; sim/engine.h) or a physics-free robot
// whose GPS moves at a set velocity, logs every call on request
// (sim/call_log.h), and ends the run on SIGINT, SIGTERM or SIGHUP
// (sim/stop.h). Everything it says goes to standard error with a "[sim]"
// prefix (sim/say.h), so the controller's standard output stays its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "platform/robot_api.h"
#include "sim/call_log.h"
#include "sim/engine.h"
#include "sim/own_file.h"
#include "sim/robot.h"
#include "sim/say.h"
#include "sim/settings.h"
#include "sim/stop.h"
#include "sim/video_file.h"

namespace {

// device tags: 1..12 the motors in ROBOT_MOTOR_NAMES order, 13 the GPS; 0 is "none"
constexpr int MOTOR_DEVICES = ROBOT_MOTORS;
constexpr WbDeviceTag GPS_TAG = ROBOT_DEVICES;

struct CloseStateLog {
  void operator()(StateLog *log) const {
    std::string error;
    state_log_close(log, error);
  }
};
struct CloseReplay {
  void operator()(Replay *replay) const {
    std::string error;
    replay_close(replay, error);
  }
};
struct CloseWorld {
  void operator()(World *world) const { world_close(world); }
};

struct Standin {
  bool initialized = false;
  bool ended = false;       // once -1 has been returned
  Settings config;
  CallLog log;
  std::unique_ptr<World, CloseWorld> world;
  std::unique_ptr<StateLog, CloseStateLog> state;
  std::unique_ptr<Replay, CloseReplay> replay;
  int actuators[MOTOR_DEVICES] = {};
  long long steps = 0;      // wb_robot_step calls so far
  long long simulated_ms = 0;
  bool gps_enabled = false;
  double gps[3] = {0.0, 0.0, 0.0};
  bool progress = false;    // standard error is a terminal
  std::chrono::steady_clock::time_point started{};
  std::chrono::steady_clock::time_point last_progress{};
};

Standin sim;

void log_call(const char *call, const std::string &device, const std::string &value) {
  call_log_row(sim.log, sim.steps, call, device, value);
}

const char *tag_name(WbDeviceTag tag) {
  return (tag >= 1 && tag <= ROBOT_DEVICES) ? robot_device_name(static_cast<int>(tag) - 1) : "";
}

// the progress line, on a terminal: simulated seconds and the speed
void show_progress(bool final) {
  if (!sim.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!final && now - sim.last_progress < std::chrono::milliseconds(250)) return;
  sim.last_progress = now;
  const double wall = std::chrono::duration<double>(now - sim.started).count();
  const double simulated = static_cast<double>(sim.simulated_ms) / 1000.0;
  if (wall > 0)
    std::fprintf(stderr, "\r[sim] %.1f s simulated, %.0fx real time ", simulated, simulated / wall);
  else
    std::fprintf(stderr, "\r[sim] %.1f s simulated ", simulated);
  if (final) std::fputc('\n', stderr);
}

void ensure_initialized() {
  if (!sim.initialized) wb_robot_init();
}

// the GPS before it is enabled, or of a device that does not exist
const double NO_POSITION[3] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::quiet_NaN()};

// a device of the robot is in the loaded world when the model has it: an
// actuator of its name, a gps site; the physics-free robot has them all
bool in_world(int device) {
  if (!sim.world) return true;
  if (device < MOTOR_DEVICES) return sim.actuators[device] >= 0;
  return world_has_gps(sim.world.get());
}

void update_gps() {
  if (sim.world) {
    world_gps(sim.world.get(), sim.gps);
    return;
  }
  // the physics-free robot moves at a constant velocity from the origin
  const double elapsed = static_cast<double>(sim.steps) * ROBOT_STEP_S;
  for (int i = 0; i < 3; ++i) sim.gps[i] = sim.config.gps_velocity[i] * elapsed;
}

// why a run has no world: the physics-free robot was asked for, or the
// build has no physics engine
const char *no_world_because() {
  return engine_has_physics() ? " (HEXAPOD_SIM_WORLD=none)" : " (no physics engine in this build)";
}

// the state log needs a world: its rows are the world's state
void open_state_log() {
  const std::string &path = sim.config.state_path;
  if (path.empty()) return;
  if (!sim.world)
    sim_fail("HEXAPOD_SIM_STATE=" + path + ": the state log needs the physics world, and this run has none" +
         no_world_because());
  // refused before the file is claimed
  if (!world_has_gps(sim.world.get())) sim_fail("cannot open state log " + path + ": " + STATE_LOG_NEEDS_GPS);
  std::string error;
  const int fd = own_file_claim(path, state_log_kind(path), error);
  if (fd >= 0) sim.state.reset(state_log_open(fd, path, sim.world.get(), sim.actuators, error));
  if (!sim.state) sim_fail("cannot open state log " + path + ": " + error);
}

// the replay needs a world too; by default it goes with the state log
void open_replay() {
  const std::string &path = sim.config.replay_path;
  if (path.empty()) return;
  if (!sim.world)
    sim_fail("HEXAPOD_SIM_REPLAY=" + path + ": the replay needs the physics world, and this run has none" +
         no_world_because());
  std::string error;
  OwnPartialFile claimed;
  if (own_file_claim_partial(path, REPLAY_FILE, claimed, error))
    sim.replay.reset(replay_open(claimed, sim.world.get(), error));
  if (!sim.replay) sim_fail("cannot write replay " + path + ": " + error);
}

// the video needs a world to film; its file is claimed as the replay's
void open_video() {
  const std::string &path = sim.config.video_path;
  if (path.empty()) return;
  if (!sim.world) sim_fail("HEXAPOD_SIM_VIDEO: no world to film with HEXAPOD_SIM_WORLD=none");
  const std::string &size = sim.config.video_size;
  int width = 0, height = 0;
  std::string error;
  if (!video_parse_size(size.empty() ? nullptr : size.c_str(), width, height, error))
    sim_fail("HEXAPOD_SIM_VIDEO_SIZE=" + size + ": " + error);
  OwnPartialFile claimed;
  if (!video_claim(path, claimed, error)) sim_fail(error);
  VideoQuality look;
  look.camera = sim.config.camera;
  look.caption = video_phase_caption();
  if (!video_open(sim.world.get(), &claimed, width, height, error, look, stop_flag()))
    sim_fail("cannot record " + path + ": " + error);
  stop_abandons_video();
}

void close_replay() {
  std::string error;
  if (sim.replay && !replay_close(sim.replay.release(), error))
    sim_say("replay " + sim.config.replay_path + " not written: " + error);
}

void close_state_log() {
  std::string error;
  if (sim.state && !state_log_close(sim.state.release(), error))
    sim_say("cannot write state log " + sim.config.state_path + ": " + error);
}

}  // namespace

extern "C" {

int wb_robot_init(void) {
  if (sim.initialized) return 1;
  sim.initialized = true;
  sim.config = settings_read();
  stop_install();
  if (!sim.config.log_path.empty()) call_log_open(sim.log, sim.config.log_path);

  if (const WorldSpec &w = sim.config.world; !w.path.empty()) {
    std::string error;
    sim.world.reset(world_open(w, error));
    if (!sim.world) sim_fail("cannot load world " + (w.text.empty() ? w.path : w.label) + ": " + error);
    for (int i = 0; i < MOTOR_DEVICES; ++i) {
      sim.actuators[i] = world_actuator(sim.world.get(), ROBOT_MOTOR_NAMES[i]);
      if (sim.actuators[i] >= 0 && sim.config.removed[i])
        world_disable(sim.world.get(), sim.actuators[i]);
    }
  }
  open_state_log();
  open_replay();
  open_video();
  update_gps();

  sim.progress = isatty(STDERR_FILENO) == 1;
  sim.started = sim.last_progress = std::chrono::steady_clock::now();
  log_call("wb_robot_init", "", "1");
  return 1;
}

const char *wb_robot_get_name(void) {
  ensure_initialized();
  log_call("wb_robot_get_name", "", sim.config.robot);
  return sim.config.robot.c_str();
}

WbDeviceTag wb_robot_get_device(const char *name) {
  ensure_initialized();
  WbDeviceTag tag = 0;
  const int i = name ? robot_device_index(name) : -1;
  if (i >= 0 && !sim.config.removed[i] && in_world(i)) tag = static_cast<WbDeviceTag>(i + 1);
  log_call("wb_robot_get_device", name ? name : "", std::to_string(tag));
  return tag;
}

void wb_gps_enable(WbDeviceTag tag, int sampling_period) {
  ensure_initialized();
  log_call("wb_gps_enable", tag_name(tag), std::to_string(sampling_period));
  if (tag == GPS_TAG) sim.gps_enabled = true;
}

const double *wb_gps_get_values(WbDeviceTag tag) {
  ensure_initialized();
  const double *values = (tag == GPS_TAG && sim.gps_enabled) ? sim.gps : NO_POSITION;
  if (sim.log.file)
    log_call("wb_gps_get_values", tag_name(tag),
             call_log_number(values[0]) + ";" + call_log_number(values[1]) + ";" + call_log_number(values[2]));
  return values;
}

void wb_motor_set_position(WbDeviceTag tag, double position) {
  ensure_initialized();
  if (sim.log.file) log_call("wb_motor_set_position", tag_name(tag), call_log_number(position));
  if (tag < 1 || tag > MOTOR_DEVICES) return;  // no such motor: nothing moves
  if (sim.world && sim.actuators[tag - 1] >= 0)
    world_set_target(sim.world.get(), sim.actuators[tag - 1], position);
}

int wb_robot_step(int duration) {
  ensure_initialized();
  sim.steps += 1;
  int result = 0;
  if (sim.ended || stop_signal() != 0 || sim.steps > sim.config.passes) {
    if (stop_signal() != 0 && !sim.ended) sim_say("stopped by signal: ending the run");
    result = -1;
  } else {
    if (sim.world) {
      std::string error;
      if (!world_step(sim.world.get(), duration, error)) {
        sim_say("the simulation went unstable: " + error + "; ending the run");
        result = -1;
      }
    }
    if (result == 0) {
      sim.simulated_ms += duration;
      update_gps();
      if (sim.state)
        state_log_row(sim.state.get(), sim.world.get(), sim.steps,
                      static_cast<double>(sim.simulated_ms) / 1000.0);
      if (sim.replay) replay_after_step(sim.replay.get(), sim.world.get(), sim.simulated_ms);
      if (sim.world) video_after_step(sim.world.get(), sim.simulated_ms);
      show_progress(false);
    }
  }
  if (result == -1) sim.ended = true;
  if (sim.log.file)
    log_call("wb_robot_step", "", std::to_string(duration) + ";" + std::to_string(result));
  return result;
}

void wb_robot_cleanup(void) {
  if (!sim.initialized) return;
  show_progress(true);
  sim.progress = false;
  log_call("wb_robot_cleanup", "", "");
  if (sim.world) video_close();
  call_log_close(sim.log);
  close_state_log();
  close_replay();
  sim.world.reset();
}

}  // extern "C"
