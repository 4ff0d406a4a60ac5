// The stand-in simulator: our implementation of the eight controller-library
// calls, configured by HEXAPOD_SIM_* environment variables. It runs a physics
// world (by default) or a physics-free robot whose GPS moves at a set
// velocity, logs every call on request, and ends the run on SIGINT/SIGTERM.
// Everything it says goes to standard error with a "[sim]" prefix, so the
// controller's standard output stays its own.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/robot_api.h"
#include "sim/physics.h"
#include "sim/video.h"

namespace {

// device tags: 1..12 the motors in this order, 13 the GPS; 0 is "none"
constexpr const char *DEVICE_NAMES[] = {
    "hip_motor_r0",  "hip_motor_r1",  "hip_motor_r2",  "hip_motor_l0",  "hip_motor_l1",
    "hip_motor_l2",  "knee_motor_r0", "knee_motor_r1", "knee_motor_r2", "knee_motor_l0",
    "knee_motor_l1", "knee_motor_l2", "gps",
};
constexpr int DEVICE_COUNT = 13;
constexpr int MOTOR_DEVICES = 12;
constexpr WbDeviceTag GPS_TAG = 13;
constexpr double DEFAULT_SECONDS = 30.0;
constexpr double STEP_SECONDS = 0.016;

struct Config {
  std::string robot = "hexapod";
  bool removed[DEVICE_COUNT] = {};
  long long passes = 0;
  double gps_velocity[3] = {0.0, 0.0, 0.0};
  std::string log_path;
  std::string world;  // model file, or "" for the physics-free robot
};

struct CloseFile {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
struct CloseWorld {
  void operator()(PhysicsWorld *world) const { physics_close(world); }
};

struct Standin {
  bool initialized = false;
  bool ended = false;       // once -1 has been returned
  Config config;
  std::unique_ptr<std::FILE, CloseFile> log;
  std::unique_ptr<PhysicsWorld, CloseWorld> world;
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
volatile std::sig_atomic_t stop_requested = 0;

void say(const std::string &text) { std::fprintf(stderr, "[sim] %s\n", text.c_str()); }

[[noreturn]] void fail(const std::string &text) {
  say(text);
  std::exit(2);
}

// --- configuration --------------------------------------------------------

const char *env(const char *name) {
  const char *value = std::getenv(name);
  return (value && *value) ? value : nullptr;
}

long long parse_count(const char *name, const char *text) {
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0)
    fail(std::string(name) + "=" + text + ": expected a whole number of steps, 0 or more");
  return value;
}

double parse_number(const char *name, const std::string &text) {
  errno = 0;
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value))
    fail(std::string(name) + ": '" + text + "' is not a finite number");
  return value;
}

int device_index(const char *name) {
  for (int i = 0; i < DEVICE_COUNT; ++i)
    if (std::strcmp(DEVICE_NAMES[i], name) == 0) return i;
  return -1;
}

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

Config read_config() {
  Config c;
  if (const char *robot = std::getenv("HEXAPOD_SIM_ROBOT")) c.robot = robot;

  if (const char *remove = env("HEXAPOD_SIM_REMOVE")) {
    for (const std::string &name : split(remove, ',')) {
      if (name.empty()) continue;
      const int i = device_index(name.c_str());
      if (i < 0) fail("HEXAPOD_SIM_REMOVE: the robot has no device named '" + name + "'");
      c.removed[i] = true;
    }
  }

  const char *steps = env("HEXAPOD_SIM_STEPS");
  const char *seconds = env("HEXAPOD_SIM_SECONDS");
  if (steps && seconds) fail("set HEXAPOD_SIM_STEPS or HEXAPOD_SIM_SECONDS, not both");
  if (steps) {
    c.passes = parse_count("HEXAPOD_SIM_STEPS", steps);
  } else {
    const double s = seconds ? parse_number("HEXAPOD_SIM_SECONDS", seconds) : DEFAULT_SECONDS;
    if (s < 0 || s / STEP_SECONDS > 1e15)
      fail(std::string("HEXAPOD_SIM_SECONDS=") + seconds + ": expected seconds, 0 or more");
    c.passes = std::llround(s / STEP_SECONDS);
  }

  if (const char *velocity = env("HEXAPOD_SIM_GPS_VELOCITY")) {
    const auto parts = split(velocity, ',');
    if (parts.size() != 3)
      fail(std::string("HEXAPOD_SIM_GPS_VELOCITY=") + velocity + ": expected vx,vy,vz in m/s");
    for (int i = 0; i < 3; ++i)
      c.gps_velocity[i] = parse_number("HEXAPOD_SIM_GPS_VELOCITY", parts[i]);
  }

  if (const char *log = env("HEXAPOD_SIM_LOG")) c.log_path = log;

  const char *world = env("HEXAPOD_SIM_WORLD");
  if (world && std::strcmp(world, "none") == 0) {
    c.world.clear();
  } else if (world) {
    c.world = world;
  } else if (physics_available()) {
    c.world = physics_default_model();
    if (c.world.empty()) fail("the default world file hexapod.xml was not found; set HEXAPOD_SIM_WORLD");
  } else {
    say("no physics engine in this build: running the physics-free robot");
  }
  return c;
}

// --- call log ---------------------------------------------------------------

std::string csv_field(const std::string &text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + '"';
}

const char *tag_name(WbDeviceTag tag) {
  return (tag >= 1 && tag <= DEVICE_COUNT) ? DEVICE_NAMES[tag - 1] : "";
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// one row of the call log; the per-pass calls test sim.log first, so a run
// without a log builds no text
void log_call(const char *call, const std::string &device, const std::string &value) {
  if (!sim.log) return;
  std::fprintf(sim.log.get(), "%lld,%s,%s,%s\n", sim.steps, call, csv_field(device).c_str(),
               csv_field(value).c_str());
}

// --- progress and signals ---------------------------------------------------

void on_signal(int) { stop_requested = 1; }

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

void update_gps() {
  if (sim.world) {
    physics_gps(sim.world.get(), sim.gps);
    return;
  }
  // the physics-free robot moves at a constant velocity from the origin
  const double elapsed = static_cast<double>(sim.steps) * STEP_SECONDS;
  for (int i = 0; i < 3; ++i) sim.gps[i] = sim.config.gps_velocity[i] * elapsed;
}

}  // namespace

extern "C" {

int wb_robot_init(void) {
  if (sim.initialized) return 1;
  sim.initialized = true;
  sim.config = read_config();

  if (!sim.config.log_path.empty()) {
    sim.log.reset(std::fopen(sim.config.log_path.c_str(), "w"));
    if (!sim.log)
      fail("cannot open call log " + sim.config.log_path + ": " + std::strerror(errno));
    std::fputs("pass,call,device,value\n", sim.log.get());
  }

  if (!sim.config.world.empty()) {
    std::string error;
    sim.world.reset(physics_open(sim.config.world, error));
    if (!sim.world) fail("cannot load world " + sim.config.world + ": " + error);
    for (int i = 0; i < MOTOR_DEVICES; ++i) {
      sim.actuators[i] = physics_actuator(sim.world.get(), DEVICE_NAMES[i]);
      if (sim.actuators[i] >= 0 && sim.config.removed[i])
        physics_disable(sim.world.get(), sim.actuators[i]);
    }
  }
  if (const char *video = env("HEXAPOD_SIM_VIDEO")) {
    std::string error;
    if (!sim.world) fail("HEXAPOD_SIM_VIDEO: no world to film with HEXAPOD_SIM_WORLD=none");
    if (!video_open(sim.world.get(), video, env("HEXAPOD_SIM_VIDEO_SIZE"), error)) fail(error);
  }
  update_gps();

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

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
  const int i = name ? device_index(name) : -1;
  if (i >= 0 && !sim.config.removed[i]) tag = static_cast<WbDeviceTag>(i + 1);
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
  if (sim.log)
    log_call("wb_gps_get_values", tag_name(tag),
             number(values[0]) + ";" + number(values[1]) + ";" + number(values[2]));
  return values;
}

void wb_motor_set_position(WbDeviceTag tag, double position) {
  ensure_initialized();
  if (sim.log) log_call("wb_motor_set_position", tag_name(tag), number(position));
  if (tag < 1 || tag > MOTOR_DEVICES) return;  // no such motor: nothing moves
  if (sim.world && sim.actuators[tag - 1] >= 0)
    physics_set_target(sim.world.get(), sim.actuators[tag - 1], position);
}

int wb_robot_step(int duration) {
  ensure_initialized();
  sim.steps += 1;
  int result = 0;
  if (sim.ended || stop_requested || sim.steps > sim.config.passes) {
    if (stop_requested && !sim.ended) say("stopped by signal: ending the run");
    result = -1;
  } else {
    if (sim.world) {
      std::string error;
      if (!physics_step(sim.world.get(), duration, error)) {
        say("the simulation went unstable: " + error + "; ending the run");
        result = -1;
      }
    }
    if (result == 0) {
      sim.simulated_ms += duration;
      update_gps();
      if (sim.world) video_after_step(sim.world.get(), sim.simulated_ms);
      show_progress(false);
    }
  }
  if (result == -1) sim.ended = true;
  if (sim.log)
    log_call("wb_robot_step", "", std::to_string(duration) + ";" + std::to_string(result));
  return result;
}

void wb_robot_cleanup(void) {
  if (!sim.initialized) return;
  show_progress(true);
  sim.progress = false;
  log_call("wb_robot_cleanup", "", "");
  if (sim.world) video_close();
  sim.log.reset();
  sim.world.reset();
}

}  // extern "C"
