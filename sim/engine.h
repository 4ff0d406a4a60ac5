// The stand-in's physics engine as the stand-in sees it: a world loaded from a
// spec, its actuators, GPS and step, and the recorders that read it (the
// state log, the replay, the video). The one boundary: everything behind it
// is the MuJoCo module of sim/mujoco/ (libhexapod_mujoco.so), loaded on the
// first world opened, so a physics-free run never loads MuJoCo.
//
// Every call but engine_has_physics and world_open takes a world (or a
// recorder of one), so it is made only after a world has opened.
#ifndef HEXAPOD_SIM_ENGINE_H
#define HEXAPOD_SIM_ENGINE_H

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/own_file.h"
#include "sim/robot.h"

// --- the world ----------------------------------------------------------------

struct World;

// the seed of generated ground (HEXAPOD_SIM_SEED) when none is set
inline constexpr std::uint32_t WORLD_DEFAULT_SEED = 1;

// the robot's form and the contact model, taken by every world beside its
// family's own keys (NAME:robot=ideal,cone=elliptic,...); a default value
// leaves that part of the world as its default robot has it
enum class WorldRobot {
  servo,  // the geared servos of sim/robot.h's class, torque-limited at every timestep
  ideal,  // the model file's position actuators, unlimited: the robot as it was first built
};
// model: the robot file's own (elliptic), pyramidal for robot=ideal
enum class WorldCone { model, pyramidal, elliptic };
struct ModelForm {
  WorldRobot robot = WorldRobot::servo;
  WorldCone cone = WorldCone::model;
  double impratio = 0.0;  // MuJoCo's frictional-to-normal impedance ratio; 0: the robot's own
  double friction = 0.0;  // sliding friction of every contact; 0: each contact's own
  double damping_scale = 1.0;   // times every joint's damping
  double armature_scale = 1.0;  // times every joint's armature (reflected rotor inertia)
  double torque_scale = 1.0;    // times the servos' stall torque (robot=servo only)
};

// a push on the torso (HEXAPOD_SIM_PUSH): a force at its centre of mass for
// ms milliseconds of whole physics timesteps, from t_s or, with a phase, from
// the first moment after t_s at which leg r0's hip set-point cycle reaches
// phase_deg (sim/mujoco/disturb.cpp). The force is in the walk's start frame:
// x along the torso's heading at t = 0, y to its left, z up.
struct WorldPush {
  double t_s = 0.0;
  double phase_deg = -1.0;  // < 0: timed by t_s alone
  double force_N[3] = {0.0, 0.0, 0.0};
  long long ms = 0;
};

// what a leg's joints and bodies suffered (HEXAPOD_SIM_DAMAGE)
enum class JointDamage { none, locked, weak };
struct WorldDamage {
  // per joint of ROBOT_JOINT_NAMES: locked (held at its start angle) or
  // weak (its servo's stall torque times weak_factor)
  JointDamage joint[ROBOT_MOTORS] = {};
  double weak_factor[ROBOT_MOTORS] = {};
  // per leg of ROBOT_LEG_NAMES: its bodies and motors left out of the model
  bool leg_removed[ROBOT_LEGS] = {};
};

// a world to load
struct WorldSpec {
  // the model file; for a world made from parameters, the name its text
  // loads under (its folder is where its includes and textures are found);
  // "" for the physics-free robot
  std::string path;
  // the model's MJCF text (sim/world_files.h); "" reads the file at path
  std::string text;
  // the world as the state log's header names it: the name,
  // NAME:KEY=VALUE,... with every key of the family, or the model file's
  // absolute path; "" for none
  std::string label;
  // the seed of its generated ground (a height field named "terrain")
  std::uint32_t seed = WORLD_DEFAULT_SEED;
  // a physics timestep that replaces the model's own (HEXAPOD_SIM_TIMESTEP);
  // 0: the model's
  double timestep_s = 0.0;
  // the robot's form and contact model
  ModelForm form;
  // whether HEXAPOD_SIM_SEED (or a seed= key) was given: only then is the
  // robot's start perturbed by the seed; without one it starts as modelled
  bool seed_given = false;
  // a world of the worlds folder, by name or family: the stand-in knows
  // every geom it holds and pairs the servo robot's thighs and shanks with
  // its floor (world_text_with_floor_pairs), so that only pairs collide
  bool named = false;
  // the pushes and the damage, and their normalised settings as the state
  // log's header names them ("" for none)
  std::vector<WorldPush> pushes;
  WorldDamage damage;
  std::string push_label;
  std::string damage_label;
};

// a model file as it is, unnamed (no world= in a state log, nothing in a
// video's corner), on its own seed and timestep unless given
inline WorldSpec world_file(const std::string &path, double timestep_s = 0.0) {
  WorldSpec spec;
  spec.path = path;
  spec.timestep_s = timestep_s;
  return spec;
}

// the world as the video's corner and the replay name it: a named world by
// its label (its parameters included), a model file by its file name
inline std::string world_shown_name(const WorldSpec &spec) {
  const std::string &label = spec.label;
  const auto slash = label.rfind('/');
  return (spec.text.empty() && slash != std::string::npos) ? label.substr(slash + 1) : label;
}

// what is wrong with a physics timestep of `seconds`, nullptr when it is a
// whole number of microseconds that divides ROBOT_STEP_MS
inline const char *world_timestep_fault(double seconds) {
  static_assert(ROBOT_STEP_MS == 16, "the reason below names the step");
  const double us = seconds * 1e6;
  if (!(us >= 1.0) || std::fabs(us - std::round(us)) > 1e-6) return "is not a whole number of microseconds";
  if (us > 1000.0 * ROBOT_STEP_MS || (1000L * ROBOT_STEP_MS) % std::lround(us) != 0)
    return "does not divide the 16 ms step";
  return nullptr;
}

// whether this build has a physics engine: the one answer to the question
bool engine_has_physics();

// load a spec's model and its generated ground; a file the world names that
// is neither beside it nor absolute (its include of hexapod_robot.xml, when
// copied out of the worlds folder) is taken from the worlds folder. nullptr
// with a one-line reason in error on failure (no physics engine in this
// build, the module or the model does not load, its timestep does not divide
// ROBOT_STEP_MS)
World *world_open(const WorldSpec &spec, std::string &error);
void world_close(World *world);

// index of the actuator named name, -1 when the model has none
int world_actuator(const World *world, const char *name);
// true when the model has the GPS site (ROBOT_GPS_NAME)
bool world_has_gps(const World *world);
// take an actuator out of the robot: it exerts no force from now on
void world_disable(World *world, int actuator);
// the position set-point (joint angle, radians) of one actuator
void world_set_target(World *world, int actuator, double position);
// advance by milliseconds of simulated time, in whole timesteps, summing
// each actuator's work over them (sim/mujoco/world.h); false (with a reason)
// when the simulation has gone unstable
bool world_step(World *world, int milliseconds, std::string &error);
// the GPS position in the platform's y-up frame: x forward, y up,
// z = minus the model's y; NaN without a gps site
void world_gps(const World *world, double xyz[3]);

// --- the state log (HEXAPOD_SIM_STATE) ----------------------------------------
// one CSV row per 16 ms step of the world, the robot's state as the GPS saw
// it in that pass; its columns are named from sim/robot.h

struct StateLog;

// the state log's column names, in order, with their units
inline std::vector<std::string> state_log_columns() {
  std::vector<std::string> c = {"pass", "t_s", "x_m", "y_m", "z_m", "roll_deg", "pitch_deg", "yaw_deg"};
  const std::string_view joint_columns[][2] = {{"q_", "_rad"}, {"qd_", "_rad_s"}, {"setpoint_", "_rad"},
                                               // hips and knees are hinges: their actuator forces are torques
                                               {"force_", "_Nm"}};
  for (const auto &[before, after] : joint_columns)
    for (const char *j : ROBOT_JOINT_NAMES) c.push_back(std::string(before) + j + std::string(after));
  for (const char *leg : ROBOT_LEG_NAMES) {
    const std::string l = leg;
    for (const std::string &name : {"contact_" + l, "fn_" + l + "_N", "foot_" + l + "_x_m", "foot_" + l + "_y_m",
                                    "foot_" + l + "_z_m"})
      c.push_back(name);
  }
  // appended after the columns above, which tools read by name
  for (const char *name : {"power_W", "positive_power_W", "positive_work_J", "negative_work_J"}) c.push_back(name);
  for (const char *sign : {"positive", "negative"})
    for (const char *j : ROBOT_JOINT_NAMES) c.push_back(std::string(sign) + "_work_" + j + "_J");
  for (const char *name : {"com_x_m", "com_y_m", "com_z_m"}) c.push_back(name);
  // each joint's peak |torque| over the step's timesteps, and the motors'
  // electrical power, the mean over them (sim/mujoco/state_log.cpp)
  for (const char *j : ROBOT_JOINT_NAMES) c.push_back(std::string("peak_force_") + j + "_Nm");
  c.push_back("electrical_power_W");
  // the push acting during the step (0 for none, else its number from 1),
  // and the robot's contacts with world geoms other than the floor first
  // made in it: WORLDGEOM:ROBOTGEOM;... (sim/mujoco/disturb.cpp)
  c.push_back("push");
  c.push_back("first_touch");
  return c;
}

// why a world without a gps site has no state log: each row begins with the
// torso's position and attitude as the GPS site sees it
inline constexpr const char *STATE_LOG_NEEDS_GPS =
    "the world has no gps site, whose position and attitude each row begins with";

// start the log on fd, a file the stand-in has claimed (sim/own_file.h), and
// write its header; path names it in messages. The twelve actuator indices
// are the motors' in ROBOT_MOTOR_NAMES order (-1 for a motor the model lacks:
// its columns stay empty). nullptr with a one-line reason when the world has
// no gps site or the header cannot be written; fd is closed then.
StateLog *state_log_open(int fd, const std::string &path, const World *world, const int actuators[ROBOT_MOTORS],
                         std::string &error);
// one row: the state after the physics step of pass `pass`, at `seconds` of
// simulated time. After a failed write the log keeps no more rows and the
// failure waits for state_log_close.
void state_log_row(StateLog *log, const World *world, long long pass, double seconds);
// flush and close; false with a one-line reason when a write, the flush or
// the close failed. Frees the log either way.
bool state_log_close(StateLog *log, std::string &error);

// --- the replay (HEXAPOD_SIM_REPLAY, or replay.js beside the state log) -----
// the bodies' poses once per video frame, 32 ms, as a small script a web page
// loads with <script src> (a page opened from file:// may not fetch a file)

struct Replay;

// the replay's file name beside the state log when HEXAPOD_SIM_REPLAY is unset
inline constexpr const char *REPLAY_DEFAULT_NAME = "replay.js";

// start the replay in claimed, a partial file the stand-in has claimed for it
// (sim/own_file.h's own_file_claim_partial): writes the header (the model's
// geoms, the ground) and the first frame, the start pose. nullptr with a
// one-line reason when a write fails; the claim is dropped then (nothing is
// left behind).
Replay *replay_open(const OwnPartialFile &claimed, const World *world, std::string &error);
// after a step that succeeded, at simulated_ms since the start: a frame
// whenever the next frame's time is reached. After a failed write the replay
// keeps no more frames and the failure waits for replay_close.
void replay_after_step(Replay *replay, const World *world, long long simulated_ms);
// finish the file and put it in place at the claimed name; false with a one-line reason when a
// write failed or the file cannot replace what is at its path now (then no
// file is left, an older one stays as it was). Frees the replay either way.
bool replay_close(Replay *replay, std::string &error);

// --- the video (HEXAPOD_SIM_VIDEO) --------------------------------------------
// offscreen frames of the world piped to the ffmpeg program as H.264 MP4;
// one video per process

// a frame every 32 ms of simulated time (every two 16 ms steps):
// 31.25 frames per second plays back in real time
constexpr long long VIDEO_FRAME_MS = 2 * ROBOT_STEP_MS;
constexpr int VIDEO_DEFAULT_WIDTH = 960;
constexpr int VIDEO_DEFAULT_HEIGHT = 540;

// the cameras of HEXAPOD_SIM_VIDEO_CAMERA, all tracking the torso: follow
// (a 3/4 view from behind the robot's right side), side (from its right),
// top (from above, the walk to the right)
enum class VideoCamera { follow, side, top };
inline constexpr const char *VIDEO_CAMERA_NAMES[] = {"follow", "side", "top"};

// the camera named text; false when there is none of that name
inline bool video_parse_camera(const char *text, VideoCamera &camera) {
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(text, VIDEO_CAMERA_NAMES[i]) == 0) {
      camera = static_cast<VideoCamera>(i);
      return true;
    }
  return false;
}

// how the frames are drawn. The defaults are the measured choice for
// Mesa's software renderer: shadows and multisampling each cost more than
// the rest of a frame (bench/bench_render.cpp shows the figures). The top
// left corner shows the simulated time and the caption; the world is named
// in the top right corner (world_shown_name; nothing for "").
struct VideoQuality {
  bool shadows = false;  // the lights' shadows, as the world's lights ask
  int multisamples = 0;  // of the offscreen buffer (0: none)
  VideoCamera camera = VideoCamera::follow;
  std::string caption;   // what the run is ("phase lag 60 deg"); "" for nothing
};

// the longest ffmpeg may take no byte of a frame, or (finishing the file)
// add no byte to it, before the video is dropped: ffmpeg stopped, or alive
// and not reading, never holds the run longer than this
constexpr int VIDEO_STALL_MS = 3000;
// after a stop signal, the longest ffmpeg gets to finish the file: well
// inside the 1 s the stand-in gives a stopped run to end in order
constexpr int VIDEO_STOP_FINISH_MS = 500;

// start recording world into claimed, a partial file the stand-in has
// claimed for the video (sim/video_file.h's video_claim), in frames of width
// x height pixels (even, as video_parse_size gives them): finds ffmpeg on
// PATH, makes the GL context, starts ffmpeg writing the partial file and
// writes the first frame (the start pose). false with a one-line reason when
// any of these fails (ffmpeg taking no frame for VIDEO_STALL_MS too); the
// claim is dropped then (nothing is left behind). From the call on the claim
// is the video's: video_close puts the file in place at the claimed name, or
// drops it. stop, when given, is the stand-in's stop flag: once it is set, a
// frame ffmpeg does not take drops the video (one "[sim]" line; during
// video_open too, which then returns true without a recording). A null
// claimed renders without ffmpeg (frames are dropped), for measuring.
bool video_open(World *world, const OwnPartialFile *claimed, int width, int height, std::string &error,
                const VideoQuality &quality = {}, const volatile std::sig_atomic_t *stop = nullptr);
// after a step that succeeded, at simulated_ms since the start: a frame
// whenever the next frame's time is reached. A failure (ffmpeg gone, or
// taking no frame for VIDEO_STALL_MS) is said once on standard error and
// ends the recording; the run goes on.
void video_after_step(World *world, long long simulated_ms);
// end the recording: close the pipe, wait for ffmpeg (VIDEO_STALL_MS
// without progress at most, VIDEO_STOP_FINISH_MS after a stop), put the file
// in place. A failure is one "[sim]" line on standard error and leaves no
// file; it does not change the run's exit status. Nothing without a video.
void video_close();
// for a run about to be ended by a signal: remove the partial file and end
// ffmpeg, nothing else (async-signal-safe); nothing without a video
void video_abandon();

#endif
