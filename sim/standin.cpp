// The stand-in simulator: our implementation of the eight controller-library
// calls, configured by HEXAPOD_SIM_* environment variables. It runs a physics
// world (by default) or a physics-free robot whose GPS moves at a set
// velocity, logs every call on request, and ends the run on SIGINT, SIGTERM
// or SIGHUP. Everything it says goes to standard error with a "[sim]" prefix,
// so the controller's standard output stays its own.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/robot_api.h"
#include "sim/engine.h"
#include "sim/own_file.h"
#include "sim/robot.h"
#include "sim/world_files.h"

namespace {

// device tags: 1..12 the motors in ROBOT_MOTOR_NAMES order, 13 the GPS; 0 is "none"
constexpr int MOTOR_DEVICES = ROBOT_MOTORS;
constexpr int DEVICE_COUNT = MOTOR_DEVICES + 1;
constexpr WbDeviceTag GPS_TAG = DEVICE_COUNT;
constexpr double DEFAULT_SECONDS = 30.0;
constexpr double STEP_SECONDS = ROBOT_STEP_S;

// the name of device index i (its tag less one)
const char *device_name(int i) { return i < MOTOR_DEVICES ? ROBOT_MOTOR_NAMES[i] : ROBOT_GPS_NAME; }
// the longest run: 10^15 passes, so that every pass count is exact in a double
constexpr double MAX_PASSES = 1e15;

// every setting the stand-in knows; any other HEXAPOD_SIM_* is refused
constexpr const char *SETTING_PREFIX = "HEXAPOD_SIM_";
constexpr const char *SETTINGS[] = {
    "HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_ROBOT",        "HEXAPOD_SIM_REMOVE", "HEXAPOD_SIM_STEPS",
    "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_GPS_VELOCITY", "HEXAPOD_SIM_LOG",  "HEXAPOD_SIM_VIDEO",
    "HEXAPOD_SIM_VIDEO_SIZE", "HEXAPOD_SIM_STATE",   "HEXAPOD_SIM_SEED", "HEXAPOD_SIM_TIMESTEP",
    "HEXAPOD_SIM_REPLAY", "HEXAPOD_SIM_VIDEO_CAMERA",
};

// after a stop signal: blocked calls are interrupted every STOP_TICK_MS, and
// a run still going STOP_TICKS ticks (1 s) after the signal is ended by it
constexpr long STOP_TICK_MS = 100;
constexpr int STOP_TICKS = 10;

struct Config {
  std::string robot = "hexapod";
  bool removed[DEVICE_COUNT] = {};
  long long passes = 0;
  double gps_velocity[3] = {0.0, 0.0, 0.0};
  std::string log_path;
  std::string state_path;  // HEXAPOD_SIM_STATE, "" for none
  std::string video_path;  // HEXAPOD_SIM_VIDEO, "" for none
  std::string replay_path;  // HEXAPOD_SIM_REPLAY, or replay.js beside the state log; "" for none
  VideoCamera camera = VideoCamera::follow;  // HEXAPOD_SIM_VIDEO_CAMERA
  // its path "" for the physics-free robot; its seed the generated
  // ground's (the world's seed=, or HEXAPOD_SIM_SEED), its timestep
  // HEXAPOD_SIM_TIMESTEP's (0: the world's own)
  WorldSpec world;
};

// the call log's flush and close, checked (defined below)
void close_call_log(std::FILE *file);
struct CloseCallLog {
  void operator()(std::FILE *file) const { close_call_log(file); }
};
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
  Config config;
  int log_errno = 0;        // errno of the call log's first failed write, 0 while none
  std::unique_ptr<std::FILE, CloseCallLog> log;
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
// the first stop signal's number, 0 until one arrives
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t stop_ticks = 0;
timer_t stop_timer{};
volatile std::sig_atomic_t stop_timer_ready = 0;
// set while a video is being recorded: the stop fallback abandons it
volatile std::sig_atomic_t video_recording = 0;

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

// a setting's value as messages show it: quoted when spaces would hide
std::string shown(const std::string &text) {
  if (!text.empty() && text.find(' ') == std::string::npos) return text;
  return "'" + text + "'";
}

[[noreturn]] void refuse(const char *name, const std::string &text, const std::string &reason) {
  fail(std::string(name) + "=" + shown(text) + ": " + reason);
}

// the fault of a number above its setting's limit
constexpr const char *TOO_LARGE = "too large";

// Every numeric setting is read here, one way: no spaces around the number;
// a whole number is digits only; a real one is what strtod reads whole,
// finite, and not a nonzero value that rounds to zero; neither is larger than
// max. nullptr, or what is wrong.
const char *read_number(const std::string &text, bool whole, double max, double &value) {
  if (text.empty()) return "empty";
  if (std::isspace(static_cast<unsigned char>(text.front())) ||
      std::isspace(static_cast<unsigned char>(text.back())))
    return "spaces around the number";
  if (whole && text.find_first_not_of("0123456789") != std::string::npos)
    return "expected a whole number, 0 or more";
  errno = 0;
  char *end = nullptr;
  value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return "not a number";
  if (std::isnan(value) || (std::isinf(value) && errno == 0)) return "not finite";
  if (errno == ERANGE && std::fabs(value) > 1.0) return TOO_LARGE;
  if (errno == ERANGE && value == 0.0) return "rounds to zero";
  if (std::fabs(value) > max) return TOO_LARGE;
  return nullptr;
}

double number_setting(const char *name, const std::string &text, bool whole, double max) {
  double value = 0.0;
  const char *fault = read_number(text, whole, max, value);
  if (fault == TOO_LARGE) {
    char limit[40];
    // a whole number's limit exactly, not rounded to six digits
    std::snprintf(limit, sizeof limit, whole ? "%s (at most %.0f)" : "%s (at most %g)", TOO_LARGE, max);
    refuse(name, text, limit);
  }
  if (fault) refuse(name, text, fault);
  return value;
}

int device_index(const char *name) {
  for (int i = 0; i < DEVICE_COUNT; ++i)
    if (std::strcmp(device_name(i), name) == 0) return i;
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

// a HEXAPOD_SIM_* name the stand-in does not know is a typo that would
// otherwise leave a run silently unconfigured
void refuse_unknown_settings() {
  const std::size_t prefix = std::strlen(SETTING_PREFIX);
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, SETTING_PREFIX, prefix) != 0) continue;
    const char *equals = std::strchr(*e, '=');
    const std::string name = equals ? std::string(*e, static_cast<std::size_t>(equals - *e)) : std::string(*e);
    bool known = false;
    for (const char *setting : SETTINGS) known = known || name == setting;
    if (known) continue;
    std::string list;
    for (const char *setting : SETTINGS) list += (list.empty() ? "" : ", ") + std::string(setting);
    fail("unknown setting " + name + "; the stand-in's settings are " + list);
  }
}

// the controller's file name part of a robot name: separators become _
std::string file_name_part(const std::string &robot) {
  std::string name = robot;
  for (char &ch : name)
    if (ch == '/' || ch == '\\') ch = '_';
  return name;
}

// an absolute path with its symbolic links resolved, as far as they exist
std::filesystem::path resolved(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  // a link whose target does not exist yet is still where a write lands
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : canonical;
}

// one file by two names: the same device and inode where both exist, else
// the same resolved path
bool same_file(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}

// the stand-in's own files (call log, state log, video) may not replace the
// controller's files of this run, nor one another. A video not named .mp4 is
// refused by video_open in its own words; one so named may still be a link
// to the controller's files.
void refuse_files_over_others(const Config &c) {
  const std::string part = file_name_part(c.robot);
  const struct {
    const char *setting;
    const std::string &path;
    const char *what;
    bool checked;  // compared with the controller's files
  } ours[] = {{"HEXAPOD_SIM_LOG", c.log_path, "the call log", true},
              {"HEXAPOD_SIM_STATE", c.state_path, "the state log", true},
              {"HEXAPOD_SIM_REPLAY", c.replay_path, "the replay", c.replay_path.ends_with(".js")},
              {"HEXAPOD_SIM_VIDEO", c.video_path, "the video", c.video_path.ends_with(".mp4")}};
  const struct {
    std::string file;
    const char *what;
  } theirs[] = {{"Robot_" + part + ".m", "the trace script"}, {part + ".txt", "the run summary"}};
  for (std::size_t i = 0; i < std::size(ours); ++i) {
    const auto &f = ours[i];
    if (f.path.empty()) continue;
    for (const auto &t : theirs)
      if (f.checked && same_file(f.path, t.file))
        refuse(f.setting, f.path, "is " + std::string(t.what) + " " + t.file + " of this run; choose another file");
    for (std::size_t j = 0; j < i; ++j)
      if (!ours[j].path.empty() && same_file(f.path, ours[j].path))
        refuse(f.setting, f.path,
               "is " + std::string(ours[j].what) + " (" + ours[j].setting + ") too; choose another file");
  }
}

// the replay's file: HEXAPOD_SIM_REPLAY (none: no replay), else replay.js
// beside a state log that is a file; and the video's camera
void read_replay_and_camera(Config &c) {
  if (const char *replay = env("HEXAPOD_SIM_REPLAY")) {
    if (std::strcmp(replay, "none") != 0 && !std::string(replay).ends_with(".js"))
      refuse("HEXAPOD_SIM_REPLAY", replay, "expected a file name ending in .js, or none");
    if (std::strcmp(replay, "none") != 0) c.replay_path = replay;
  } else if (struct stat info {}; !c.state_path.empty() &&
             (::stat(c.state_path.c_str(), &info) != 0 || S_ISREG(info.st_mode))) {
    // beside a state log file, not beside a device or a FIFO
    c.replay_path = (std::filesystem::path(c.state_path).parent_path() / REPLAY_DEFAULT_NAME).string();
  }
  const char *camera = env("HEXAPOD_SIM_VIDEO_CAMERA");
  if (camera && !video_parse_camera(camera, c.camera))
    refuse("HEXAPOD_SIM_VIDEO_CAMERA", camera, "expected follow, side or top");
}

Config read_config() {
  refuse_unknown_settings();
  Config c;
  // the one setting whose empty value is not unset: "" is a robot name like
  // any other (the controller writes Robot_.m and .txt)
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
    c.passes = std::llround(number_setting("HEXAPOD_SIM_STEPS", steps, true, MAX_PASSES));
  } else if (seconds) {
    const double s = number_setting("HEXAPOD_SIM_SECONDS", seconds, false, MAX_PASSES * STEP_SECONDS);
    if (s < 0) refuse("HEXAPOD_SIM_SECONDS", seconds, "expected seconds, 0 or more");
    c.passes = std::llround(s / STEP_SECONDS);
  } else {
    c.passes = std::llround(DEFAULT_SECONDS / STEP_SECONDS);
  }

  if (const char *velocity = env("HEXAPOD_SIM_GPS_VELOCITY")) {
    const auto parts = split(velocity, ',');
    if (parts.size() != 3) refuse("HEXAPOD_SIM_GPS_VELOCITY", velocity, "expected vx,vy,vz in m/s");
    const double max = std::numeric_limits<double>::max();
    for (int i = 0; i < 3; ++i) {
      double &v = c.gps_velocity[i];
      const char *fault = read_number(parts[i], false, max, v);
      if (fault) refuse("HEXAPOD_SIM_GPS_VELOCITY", velocity, "v" + std::string(1, "xyz"[i]) + " " + fault);
    }
    // the speed must be finite; then, over at most 1.6e13 s, so is every
    // position (below 1e168 m) and every square the controller takes of a
    // step's distance
    const double *v = c.gps_velocity;
    if (!std::isfinite(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]))
      refuse("HEXAPOD_SIM_GPS_VELOCITY", velocity, "too large: speeds measured from it would not be finite");
  }

  // the seed of generated ground (the rough world's bumps), given to the
  // world; a world's own seed= key must agree with it
  const char *seed = env("HEXAPOD_SIM_SEED");
  if (seed)
    c.world.seed =
        static_cast<std::uint32_t>(std::llround(number_setting("HEXAPOD_SIM_SEED", seed, true, 4294967295.0)));

  // the physics timestep in place of the world's: 16 ms in whole timesteps
  const char *timestep = env("HEXAPOD_SIM_TIMESTEP");
  if (timestep) {
    // a negative value of any size is no timestep rather than too large
    const char *fault = read_number(timestep, false, STEP_SECONDS, c.world.timestep_s);
    if (fault == TOO_LARGE && c.world.timestep_s > 0.0) refuse("HEXAPOD_SIM_TIMESTEP", timestep, "too large (at most 0.016)");
    if (fault != nullptr && fault != TOO_LARGE) refuse("HEXAPOD_SIM_TIMESTEP", timestep, fault);
    if (fault != nullptr || world_timestep_fault(c.world.timestep_s) != nullptr)
      refuse("HEXAPOD_SIM_TIMESTEP", timestep,
             "expected seconds that divide the 16 ms step into whole steps of whole microseconds "
             "(0.016 / n: 0.008, 0.004, 0.002, 0.001, 0.0005, ...)");
  }

  if (const char *log = env("HEXAPOD_SIM_LOG")) c.log_path = log;
  if (const char *state = env("HEXAPOD_SIM_STATE")) c.state_path = state;
  if (const char *video = env("HEXAPOD_SIM_VIDEO")) c.video_path = video;
  read_replay_and_camera(c);
  refuse_files_over_others(c);

  if (const char *world = env("HEXAPOD_SIM_WORLD")) {
    std::string error;
    const double timestep_s = c.world.timestep_s;
    const std::uint32_t env_seed = c.world.seed;
    if (!resolve_world(world, seed ? &env_seed : nullptr, c.world, error)) refuse("HEXAPOD_SIM_WORLD", world, error);
    c.world.timestep_s = timestep_s;
  } else if (engine_has_physics()) {
    c.world.path = default_world_path();
    c.world.label = DEFAULT_WORLD_NAME;
    if (c.world.path.empty()) fail("the default world file hexapod.xml was not found; set HEXAPOD_SIM_WORLD");
  } else {
    if (timestep) refuse("HEXAPOD_SIM_TIMESTEP", timestep, "no physics engine in this build, so no timestep");
    say("no physics engine in this build: running the physics-free robot");
  }
  if (timestep && c.world.path.empty())
    refuse("HEXAPOD_SIM_TIMESTEP", timestep, "the physics-free robot has no timestep (HEXAPOD_SIM_WORLD=none)");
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
  return (tag >= 1 && tag <= DEVICE_COUNT) ? device_name(static_cast<int>(tag) - 1) : "";
}

// "%.17g", by std::to_chars: the same bytes in a quarter of the time
std::string number(double value) {
  char text[40];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr);
}

void note_call_log_failure() {
  if (sim.log_errno == 0) sim.log_errno = errno != 0 ? errno : EIO;
}

// one row of the call log; the per-pass calls test sim.log first, so a run
// without a log builds no text. After a failed write the log keeps no more
// rows; the failure is reported when the log is closed.
void log_call(const char *call, const std::string &device, const std::string &value) {
  if (!sim.log || sim.log_errno != 0) return;
  // the controller's errno is its own
  const int saved = errno;
  errno = 0;
  if (std::fprintf(sim.log.get(), "%lld,%s,%s,%s\n", sim.steps, call, csv_field(device).c_str(),
                   csv_field(value).c_str()) < 0)
    note_call_log_failure();
  errno = saved;
}

// the call log's end: a failed write, flush or close is one [sim] line (the
// controller's exit status stays its own)
void close_call_log(std::FILE *file) {
  errno = 0;
  if (sim.log_errno == 0 && std::fflush(file) != 0) note_call_log_failure();
  errno = 0;
  if (std::fclose(file) != 0) note_call_log_failure();
  if (sim.log_errno != 0)
    say("cannot write call log " + sim.config.log_path + ": " + std::strerror(sim.log_errno));
}

// --- progress and signals ---------------------------------------------------

// A stop signal ends the run as the simulator ends it: the next
// wb_robot_step returns -1. The handlers do not restart calls, so a
// controller blocked in an open or a write (a FIFO or a pipe nobody reads)
// gets it back as failed; while the run ends, a tick interrupts any call that
// blocks again, and a run not ended 1 s after the signal is ended by that
// signal, as the simulator would kill it.
void on_stop_signal(int number) {
  if (stop_requested != 0) return;
  stop_requested = number;
  if (stop_timer_ready) {
    itimerspec tick{};
    tick.it_value.tv_nsec = tick.it_interval.tv_nsec = STOP_TICK_MS * 1000000L;
    timer_settime(stop_timer, 0, &tick, nullptr);
  }
}

void on_stop_tick(int) {
  stop_ticks = stop_ticks + 1;
  if (stop_ticks < STOP_TICKS) return;
  static constexpr char message[] = "[sim] the run did not end within 1 s of the stop signal: ending it\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  const int number = stop_requested;
  // the video's partial file goes too: the run ends without its cleanup
  if (video_recording) video_abandon();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}

void install_stop_handlers() {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  stop_timer_ready = timer_create(CLOCK_MONOTONIC, &event, &stop_timer) == 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns on the signal
  action.sa_handler = on_stop_tick;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = on_stop_signal;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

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
  const double elapsed = static_cast<double>(sim.steps) * STEP_SECONDS;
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
    fail("HEXAPOD_SIM_STATE=" + path + ": the state log needs the physics world, and this run has none" +
         no_world_because());
  // refused before the file is claimed
  if (!world_has_gps(sim.world.get())) fail("cannot open state log " + path + ": " + STATE_LOG_NEEDS_GPS);
  std::string error;
  const int fd = own_file_claim(path, STATE_LOG_FILE, error);
  if (fd >= 0) sim.state.reset(state_log_open(fd, path, sim.world.get(), sim.actuators, error));
  if (!sim.state) fail("cannot open state log " + path + ": " + error);
}

// the replay needs a world too; by default it goes with the state log
void open_replay() {
  const std::string &path = sim.config.replay_path;
  if (path.empty()) return;
  if (!sim.world)
    fail("HEXAPOD_SIM_REPLAY=" + path + ": the replay needs the physics world, and this run has none" +
         no_world_because());
  std::string error;
  sim.replay.reset(replay_open(path, sim.world.get(), error));
  if (!sim.replay) fail("cannot write replay " + path + ": " + error);
}

void close_replay() {
  std::string error;
  if (sim.replay && !replay_close(sim.replay.release(), error))
    say("replay " + sim.config.replay_path + " not written: " + error);
}

void close_state_log() {
  std::string error;
  if (sim.state && !state_log_close(sim.state.release(), error))
    say("cannot write state log " + sim.config.state_path + ": " + error);
}

}  // namespace

extern "C" {

int wb_robot_init(void) {
  if (sim.initialized) return 1;
  sim.initialized = true;
  sim.config = read_config();
  install_stop_handlers();

  if (!sim.config.log_path.empty()) {
    std::string error;
    const int fd = own_file_claim(sim.config.log_path, CALL_LOG_FILE, error);
    if (fd < 0) fail("cannot open call log " + sim.config.log_path + ": " + error);
    sim.log.reset(fdopen(fd, "w"));
    if (!sim.log) {
      const int reason = errno;
      close(fd);
      fail("cannot open call log " + sim.config.log_path + ": " + std::strerror(reason));
    }
    // the header (the call log's signature) is flushed now, so a full disk
    // is refused before the run
    errno = 0;
    if (std::fputs(CALL_LOG_FILE.signature, sim.log.get()) < 0 || std::fflush(sim.log.get()) != 0) {
      const int reason = errno != 0 ? errno : EIO;
      std::fclose(sim.log.release());
      fail("cannot open call log " + sim.config.log_path + ": " + std::strerror(reason));
    }
  }

  if (const WorldSpec &w = sim.config.world; !w.path.empty()) {
    std::string error;
    sim.world.reset(world_open(w, error));
    if (!sim.world) fail("cannot load world " + (w.text.empty() ? w.path : w.label) + ": " + error);
    for (int i = 0; i < MOTOR_DEVICES; ++i) {
      sim.actuators[i] = world_actuator(sim.world.get(), ROBOT_MOTOR_NAMES[i]);
      if (sim.actuators[i] >= 0 && sim.config.removed[i])
        world_disable(sim.world.get(), sim.actuators[i]);
    }
  }
  open_state_log();
  open_replay();
  if (!sim.config.video_path.empty()) {
    std::string error;
    if (!sim.world) fail("HEXAPOD_SIM_VIDEO: no world to film with HEXAPOD_SIM_WORLD=none");
    VideoQuality look;
    look.camera = sim.config.camera;
    if (!video_open(sim.world.get(), sim.config.video_path.c_str(), env("HEXAPOD_SIM_VIDEO_SIZE"), error, look,
                    &stop_requested))
      fail(error);
    video_recording = 1;
  }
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
  const int i = name ? device_index(name) : -1;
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
    world_set_target(sim.world.get(), sim.actuators[tag - 1], position);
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
      if (!world_step(sim.world.get(), duration, error)) {
        say("the simulation went unstable: " + error + "; ending the run");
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
  close_state_log();
  close_replay();
  sim.world.reset();
}

}  // extern "C"
