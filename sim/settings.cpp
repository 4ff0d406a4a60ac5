// The stand-in's settings (sim/settings.h): each HEXAPOD_SIM_* variable read
// one way, a numeric one by read_number, and every refusal one "[sim]" line
// naming the setting and its value.
#include "sim/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sim/say.h"
#include "sim/world_files.h"

namespace {

constexpr double DEFAULT_SECONDS = 30.0;
constexpr double STEP_SECONDS = ROBOT_STEP_S;
// the longest run: 10^15 passes, so that every pass count is exact in a double
constexpr double MAX_PASSES = 1e15;

// every setting the stand-in knows; any other HEXAPOD_SIM_* is refused
constexpr const char *SETTING_PREFIX = "HEXAPOD_SIM_";
constexpr const char *SETTINGS[] = {
    "HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_ROBOT",        "HEXAPOD_SIM_REMOVE", "HEXAPOD_SIM_STEPS",
    "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_GPS_VELOCITY", "HEXAPOD_SIM_LOG",  "HEXAPOD_SIM_VIDEO",
    "HEXAPOD_SIM_VIDEO_SIZE", "HEXAPOD_SIM_STATE",   "HEXAPOD_SIM_SEED", "HEXAPOD_SIM_TIMESTEP",
    "HEXAPOD_SIM_REPLAY", "HEXAPOD_SIM_VIDEO_CAMERA", "HEXAPOD_SIM_PUSH", "HEXAPOD_SIM_DAMAGE",
};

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
  sim_fail(std::string(name) + "=" + shown(text) + ": " + reason);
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
    sim_fail("unknown setting " + name + "; the stand-in's settings are " + list);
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
void refuse_files_over_others(const Settings &c) {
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
void read_replay_and_camera(Settings &c) {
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

// a number as the normalised settings write it: the shortest text that
// reads back as the same double
std::string shortest_number(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value + 0.0).ptr;
  return std::string(text, end);
}

// the largest force of a push, per component: far above the robot's weight
// (12 N), so that a typo (fy=2000) is caught
constexpr double MAX_PUSH_N = 1000.0;
// the longest push, 1000 s
constexpr double MAX_PUSH_MS = 1e6;
constexpr const char *PUSH_TAKES = "; a push is t=S,ms=MS[,fx=N][,fy=N][,fz=N][,phase=DEG], several separated by ;";

// HEXAPOD_SIM_PUSH: pushes separated by ';', each KEY=VALUE,... of t
// (seconds, required), ms (a whole number > 0, required), fx, fy, fz
// (newtons, default 0) and phase (degrees, 0 <= DEG < 360). The label is
// every push with its keys in that order, numbers in their shortest form.
void read_pushes(const char *text, WorldSpec &world) {
  const char *NAME = "HEXAPOD_SIM_PUSH";
  const std::vector<std::string> items = split(text, ';');
  for (std::size_t n = 0; n < items.size(); ++n) {
    const std::string which = items.size() > 1 ? "push " + std::to_string(n + 1) + ": " : "";
    WorldPush push;
    bool given[6] = {};  // t, phase, fx, fy, fz, ms
    static constexpr const char *KEYS[6] = {"t", "phase", "fx", "fy", "fz", "ms"};
    for (const std::string &item : split(items[n], ',')) {
      const auto eq = item.find('=');
      if (eq == std::string::npos) refuse(NAME, text, which + "expected KEY=VALUE, not '" + item + "'" + PUSH_TAKES);
      const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      int k = 0;
      while (k < 6 && key != KEYS[k]) ++k;
      if (k == 6) refuse(NAME, text, which + "unknown key " + key + PUSH_TAKES);
      if (given[k]) refuse(NAME, text, which + key + " given twice" + PUSH_TAKES);
      given[k] = true;
      const bool whole = k == 5;
      const double max = k == 0 ? MAX_PASSES * STEP_SECONDS : k == 1 ? 360.0 : whole ? MAX_PUSH_MS : MAX_PUSH_N;
      double v = 0.0;
      const char *fault = read_number(value, whole, max, v);
      if (fault == TOO_LARGE) {
        refuse(NAME, text, which + key + "=" + value + ": too large (at most " + shortest_number(max) + ")");
      }
      if (fault) refuse(NAME, text, which + key + "=" + value + ": " + fault);
      if (k == 0 && v < 0) refuse(NAME, text, which + "t=" + value + ": expected seconds, 0 or more");
      if (k == 1 && !(v >= 0.0 && v < 360.0)) refuse(NAME, text, which + "phase=" + value + ": expected degrees, 0 or more and below 360");
      if (k == 5 && v < 1) refuse(NAME, text, which + "ms=" + value + ": expected a whole number of milliseconds, 1 or more");
      if (k == 0) push.t_s = v;
      if (k == 1) push.phase_deg = v;
      if (k >= 2 && k <= 4) push.force_N[k - 2] = v;
      if (k == 5) push.ms = std::llround(v);
    }
    if (!given[0]) refuse(NAME, text, which + "no t=" + PUSH_TAKES);
    if (!given[5]) refuse(NAME, text, which + "no ms=" + PUSH_TAKES);
    std::string label = "t=" + shortest_number(push.t_s);
    if (given[1]) label += ",phase=" + shortest_number(push.phase_deg);
    for (int i = 0; i < 3; ++i) label += ",f" + std::string(1, "xyz"[i]) + "=" + shortest_number(push.force_N[i]);
    label += ",ms=" + std::to_string(push.ms);
    world.push_label += (n ? ";" : "") + label;
    world.pushes.push_back(push);
  }
}

constexpr const char *DAMAGE_TAKES =
    "; damage is JOINT:locked, JOINT:weak=F (0 < F <= 1) or leg_XN:removed, several separated by commas "
    "(JOINT: hip_r0 ... knee_l2; leg_r0 ... leg_l2)";

// HEXAPOD_SIM_DAMAGE: comma-separated JOINT:locked, JOINT:weak=F,
// leg_XN:removed. A joint or leg named twice, a joint of a removed leg, and
// weak on the ideal robot (no stall torque) are refused. The label lists
// them in the order given, F in its shortest form.
void read_damage(const char *text, WorldSpec &world) {
  const char *NAME = "HEXAPOD_SIM_DAMAGE";
  WorldDamage &d = world.damage;
  bool named_joint[ROBOT_MOTORS] = {}, named_leg[ROBOT_LEGS] = {};
  for (const std::string &item : split(text, ',')) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) refuse(NAME, text, "expected NAME:DAMAGE, not '" + item + "'" + DAMAGE_TAKES);
    const std::string part = item.substr(0, colon), what = item.substr(colon + 1);
    int joint = 0, leg = 0;
    while (joint < ROBOT_MOTORS && part != ROBOT_JOINT_NAMES[joint]) ++joint;
    while (leg < ROBOT_LEGS && part != "leg_" + std::string(ROBOT_LEG_NAMES[leg])) ++leg;
    std::string label;
    if (joint < ROBOT_MOTORS) {
      if (named_joint[joint]) refuse(NAME, text, part + " named twice" + DAMAGE_TAKES);
      named_joint[joint] = true;
      if (what == "locked") {
        d.joint[joint] = JointDamage::locked;
        label = part + ":locked";
      } else if (what.rfind("weak=", 0) == 0) {
        const std::string value = what.substr(5);
        double f = 0.0;
        const char *fault = read_number(value, false, 1.0, f);
        if (fault == TOO_LARGE || (fault == nullptr && !(f > 0.0)))
          refuse(NAME, text, part + ":weak=" + value + ": expected a factor above 0 and at most 1");
        if (fault) refuse(NAME, text, part + ":weak=" + value + ": " + fault);
        if (world.form.robot == WorldRobot::ideal)
          refuse(NAME, text,
                 part + ":weak=" + value + ": the ideal robot's actuators have no stall torque (weak is robot=servo's)");
        d.joint[joint] = JointDamage::weak;
        d.weak_factor[joint] = f;
        label = part + ":weak=" + shortest_number(f);
      } else {
        refuse(NAME, text, "unknown damage '" + what + "' of joint " + part + DAMAGE_TAKES);
      }
    } else if (leg < ROBOT_LEGS) {
      if (named_leg[leg]) refuse(NAME, text, part + " named twice" + DAMAGE_TAKES);
      named_leg[leg] = true;
      if (what != "removed") refuse(NAME, text, "unknown damage '" + what + "' of leg " + part + DAMAGE_TAKES);
      d.leg_removed[leg] = true;
      label = part + ":removed";
    } else {
      refuse(NAME, text, "the robot has no joint or leg named '" + part + "'" + DAMAGE_TAKES);
    }
    world.damage_label += (world.damage_label.empty() ? "" : ",") + label;
  }
  // a joint of a removed leg is not there to damage: joint i is of leg i % ROBOT_LEGS
  for (int i = 0; i < ROBOT_MOTORS; ++i)
    if (named_joint[i] && d.leg_removed[i % ROBOT_LEGS])
      refuse(NAME, text,
             std::string(ROBOT_JOINT_NAMES[i]) + " is of leg_" + ROBOT_LEG_NAMES[i % ROBOT_LEGS] + ", which is removed");
}

}  // namespace

Settings settings_read() {
  refuse_unknown_settings();
  Settings c;
  // the one setting whose empty value is not unset: "" is a robot name like
  // any other (the controller writes Robot_.m and .txt)
  if (const char *robot = std::getenv("HEXAPOD_SIM_ROBOT")) c.robot = robot;

  if (const char *remove = env("HEXAPOD_SIM_REMOVE")) {
    for (const std::string &name : split(remove, ',')) {
      if (name.empty()) continue;
      const int i = robot_device_index(name.c_str());
      if (i < 0) sim_fail("HEXAPOD_SIM_REMOVE: the robot has no device named '" + name + "'");
      c.removed[i] = true;
    }
  }

  const char *steps = env("HEXAPOD_SIM_STEPS");
  const char *seconds = env("HEXAPOD_SIM_SECONDS");
  if (steps && seconds) sim_fail("set HEXAPOD_SIM_STEPS or HEXAPOD_SIM_SECONDS, not both");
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
  if (const char *size = env("HEXAPOD_SIM_VIDEO_SIZE")) c.video_size = size;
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
    c.world.named = true;
    c.world.seed_given = seed != nullptr;
    if (c.world.path.empty()) sim_fail("the default world file hexapod.xml was not found; set HEXAPOD_SIM_WORLD");
  } else {
    if (timestep) refuse("HEXAPOD_SIM_TIMESTEP", timestep, "no physics engine in this build, so no timestep");
    sim_say("no physics engine in this build: running the physics-free robot");
  }
  if (timestep && c.world.path.empty())
    refuse("HEXAPOD_SIM_TIMESTEP", timestep, "the physics-free robot has no timestep (HEXAPOD_SIM_WORLD=none)");

  // pushes and damage act on the physics world's robot; the physics-free
  // one has no body to push nor joints to damage
  const struct {
    const char *name;
    void (*read)(const char *, WorldSpec &);
    const char *without_world;
  } on_the_body[] = {{"HEXAPOD_SIM_PUSH", read_pushes, "the physics-free robot has no body to push"},
                     {"HEXAPOD_SIM_DAMAGE", read_damage, "the physics-free robot has no joints or legs to damage"}};
  for (const auto &setting : on_the_body)
    if (const char *text = env(setting.name)) {
      setting.read(text, c.world);
      if (c.world.path.empty())
        refuse(setting.name, text,
               std::string(setting.without_world) +
                   (engine_has_physics() ? " (HEXAPOD_SIM_WORLD=none)" : " (no physics engine in this build)"));
    }
  // a push by phase follows leg r0's hip set-point, which a removed leg or
  // motor never has
  for (const WorldPush &p : c.world.pushes)
    if (p.phase_deg >= 0 && (c.world.damage.leg_removed[0] || c.removed[0])) {
      std::string reason = "a push by phase follows leg r0's hip set-point, and ";
      if (c.world.damage.leg_removed[0]) {
        reason += "leg_r0 is removed (HEXAPOD_SIM_DAMAGE)";
      } else {
        reason += ROBOT_MOTOR_NAMES[0];
        reason += " is removed (HEXAPOD_SIM_REMOVE)";
      }
      refuse("HEXAPOD_SIM_PUSH", env("HEXAPOD_SIM_PUSH"), reason);
    }
  return c;
}
