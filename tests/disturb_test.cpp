// What is done to the robot beside its controller, end to end through the
// state log: a push moves the torso and is named in the push column, timed
// by t or by leg r0's stride phase; a removed leg's motors are missing and
// the run goes on; a locked joint stays put; a weak joint's torque stays
// within its scaled limit; first_touch names each new touch once; the gap
// and blocks worlds load and the robot meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/run_controller.h"

namespace {

const std::string WORLDS = HEXAPOD_SOURCE_DIR "/sim/worlds/";

// a state log read: its header comment, column names and rows of fields
struct Log {
  std::string comment;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int at(const std::string &name) const {
    const auto i = std::find(columns.begin(), columns.end(), name);
    EXPECT_NE(i, columns.end()) << name;
    return static_cast<int>(i - columns.begin());
  }
  double number(std::size_t row, const std::string &name) const {
    return std::strtod(rows[row][static_cast<std::size_t>(at(name))].c_str(), nullptr);
  }
};

struct Walked {
  RunResult run;
  Log log;
};

// a walk at 120 degrees, with its state log
Walked walk(const std::string &world, const char *seconds, const EnvList &more = {}) {
  TempDir dir;
  EnvList env = {{"HEXAPOD_SIM_WORLD", world},
                 {"HEXAPOD_SIM_SECONDS", seconds},
                 {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()},
                 {"HEXAPOD_SIM_REPLAY", "none"}};
  env.insert(env.end(), more.begin(), more.end());
  Walked w;
  w.run = run_controller(dir.path, {"120"}, env);
  EXPECT_EQ(w.run.exit_status, 0) << w.run.err;
  const std::vector<std::string> lines = text_lines(read_file(dir / "state.csv"));
  if (lines.size() < 3) {
    ADD_FAILURE() << "no state log rows: " << w.run.err;
    return w;
  }
  w.log.comment = lines[0];
  w.log.columns = split_fields(lines[1], ',');
  for (std::size_t i = 2; i < lines.size(); ++i) {
    w.log.rows.push_back(split_fields(lines[i], ','));
    EXPECT_EQ(w.log.rows.back().size(), w.log.columns.size()) << "row " << i;
  }
  return w;
}

// the value of key in the header comment ("" when it has none)
std::string header_value(const Log &log, const std::string &key) {
  for (const std::string &word : split_fields(log.comment, ' '))
    if (starts_with(word, key + "=")) return word.substr(key.size() + 1);
  return "<none>";
}

// the rows' times whose push column is n
std::vector<double> pushed_times(const Log &log, int n) {
  std::vector<double> times;
  const int p = log.at("push");
  for (std::size_t i = 0; i < log.rows.size(); ++i)
    if (std::atoi(log.rows[i][static_cast<std::size_t>(p)].c_str()) == n) times.push_back(log.number(i, "t_s"));
  return times;
}

// a push to the robot's left moves the torso to the left of the unpushed
// walk's, and only the rows of its 200 ms say so (catches a push in the
// wrong frame or sign, applied for steps rather than its timesteps, or a
// column off by a step); the header names it normalised, before world=
TEST(Push, MovesTheTorsoSidewaysForItsSpan) {
  const Walked plain = walk("flat", "16");
  const Walked pushed = walk("flat", "16", {{"HEXAPOD_SIM_PUSH", "t=11,fy=20,ms=200"}});
  ASSERT_FALSE(plain.log.rows.empty());
  ASSERT_FALSE(pushed.log.rows.empty());
  // z_m is minus the model's y: to the left is down
  const std::size_t last = pushed.log.rows.size() - 1;
  EXPECT_LT(pushed.log.number(last, "z_m"), plain.log.number(last, "z_m") - 0.05);
  EXPECT_NEAR(pushed.log.number(last, "x_m"), plain.log.number(last, "x_m"), 0.05);
  // the push acts on the timesteps from 11.000 s to 11.198 s: the steps ending 11.008 ... 11.2
  const std::vector<double> times = pushed_times(pushed.log, 1);
  ASSERT_EQ(times.size(), 13u);
  EXPECT_NEAR(times.front(), 11.008, 1e-9);
  EXPECT_NEAR(times.back(), 11.2, 1e-9);
  EXPECT_EQ(pushed_times(plain.log, 1).size(), 0u);
  EXPECT_NE(pushed.log.comment.find(" pushes=t=11,fx=0,fy=20,fz=0,ms=200 damage= world=flat"), std::string::npos)
      << pushed.log.comment;
  EXPECT_NE(plain.log.comment.find(" pushes= damage= world=flat"), std::string::npos) << plain.log.comment;
}

// a push timed by phase starts in the step that holds the moment the state
// log's own set-points give: the last upward zero crossing of leg r0's hip
// set-point (straight line between the set-points of the steps around it,
// each from its step's start) plus the phase's share of the period before
// (catches a crossing found downward, a period of the wrong cycle, a phase
// in the wrong unit); a second push after it keeps its own number
TEST(Push, ByPhaseStartsAtTheMomentTheSetPointsGive) {
  const Walked w = walk("flat", "18", {{"HEXAPOD_SIM_PUSH", "t=12.5,phase=90,fx=3,ms=48;t=16,fz=1,ms=16"}});
  ASSERT_FALSE(w.log.rows.empty());
  std::vector<double> crossings;
  for (std::size_t i = 1; i < w.log.rows.size(); ++i) {
    const double before = w.log.number(i - 1, "setpoint_hip_r0_rad"), now = w.log.number(i, "setpoint_hip_r0_rad");
    const double start_before = w.log.number(i - 1, "t_s") - 0.016, start_now = w.log.number(i, "t_s") - 0.016;
    if (before < 0 && now >= 0) crossings.push_back(start_before + (start_now - start_before) * -before / (now - before));
  }
  double moment = -1;
  for (std::size_t k = 1; k < crossings.size() && moment < 0; ++k) {
    const double m = crossings[k] + 0.25 * (crossings[k] - crossings[k - 1]);
    if (m >= 12.5) moment = m;
  }
  ASSERT_GT(moment, 12.5);
  const std::vector<double> times = pushed_times(w.log, 1);
  ASSERT_FALSE(times.empty());
  // the first row whose step (t_s - 0.016, t_s] holds a timestep start at or after the moment
  EXPECT_GE(times.front(), moment);
  EXPECT_LT(times.front() - 0.016, moment + 0.002);
  EXPECT_LE(times.size(), 4u);  // 48 ms: three steps, four when it starts inside one
  EXPECT_GE(times.size(), 3u);
  EXPECT_EQ(pushed_times(w.log, 2).size(), 1u);
  EXPECT_NEAR(pushed_times(w.log, 2).front(), 16.016, 1e-9);
}

// a removed leg: the controller says its two motors are missing and walks
// on, the log's columns of the leg are empty, the robot is a leg lighter,
// and the steps world's pairs of the leg are gone with it (the model would
// not load with them)
TEST(Damage, RemovedLegsMotorsAreMissingAndTheRunGoesOn) {
  const Walked whole = walk("steps", "16");
  const Walked w = walk("steps", "16", {{"HEXAPOD_SIM_DAMAGE", "leg_r1:removed"}});
  ASSERT_FALSE(w.log.rows.empty());
  EXPECT_NE(w.run.out.find("could not find motor: hip_motor_r1\n"), std::string::npos) << w.run.out;
  EXPECT_NE(w.run.out.find("could not find motor: knee_motor_r1\n"), std::string::npos) << w.run.out;
  EXPECT_EQ(w.run.out.find("could not find motor: hip_motor_r0"), std::string::npos);
  EXPECT_EQ(w.log.rows.size(), 1000u);
  const std::size_t last = w.log.rows.size() - 1;
  for (const char *column : {"q_hip_r1_rad", "force_knee_r1_Nm", "contact_r1", "foot_r1_x_m"})
    EXPECT_EQ(w.log.rows[last][static_cast<std::size_t>(w.log.at(column))], "") << column;
  EXPECT_NE(w.log.rows[last][static_cast<std::size_t>(w.log.at("q_hip_r0_rad"))], "");
  const double mass = std::strtod(header_value(w.log, "total_mass_kg").c_str(), nullptr);
  const double whole_mass = std::strtod(header_value(whole.log, "total_mass_kg").c_str(), nullptr);
  EXPECT_NEAR(whole_mass - mass, 0.065, 1e-9);  // a leg: thigh, shank and foot
  EXPECT_EQ(header_value(w.log, "damage"), "leg_r1:removed");
  EXPECT_GT(w.log.number(last, "x_m"), 0.1);  // it still walks
}

// a locked joint stays at its start angle while the controller drives it,
// and the same joint unlocked swings (catches a lock that only weakens, or
// one on another joint); a weak joint's torque never leaves its scaled
// limit while the same joint whole goes past it
TEST(Damage, LockedJointStaysAndWeakJointsTorqueIsScaled) {
  const Walked whole = walk("flat", "16");
  const Walked w = walk("flat", "16", {{"HEXAPOD_SIM_DAMAGE", "hip_l0:locked,knee_r2:weak=0.4"}});
  ASSERT_FALSE(w.log.rows.empty());
  ASSERT_FALSE(whole.log.rows.empty());
  double locked = 0, free = 0, weak_peak = 0, whole_peak = 0;
  for (std::size_t i = 0; i < w.log.rows.size(); ++i) {
    locked = std::max(locked, std::fabs(w.log.number(i, "q_hip_l0_rad")));
    free = std::max(free, std::fabs(whole.log.number(i, "q_hip_l0_rad")));
    weak_peak = std::max(weak_peak, w.log.number(i, "peak_force_knee_r2_Nm"));
    whole_peak = std::max(whole_peak, whole.log.number(i, "peak_force_knee_r2_Nm"));
  }
  EXPECT_LT(locked, 1e-3);
  EXPECT_GT(free, 0.1);
  EXPECT_LE(weak_peak, 0.4 * 1.5 + 1e-12);
  EXPECT_GT(weak_peak, 0.3 * 1.5);  // it pushes against its limit
  EXPECT_GT(whole_peak, 0.4 * 1.5);
  EXPECT_EQ(header_value(w.log, "damage"), "hip_l0:locked,knee_r2:weak=0.4");
}

// every first_touch entry of a run: (world geom:robot geom) -> the times listed
std::map<std::string, std::vector<double>> first_touches(const Log &log) {
  std::map<std::string, std::vector<double>> touches;
  const int f = log.at("first_touch");
  for (std::size_t i = 0; i < log.rows.size(); ++i) {
    const std::string &field = log.rows[i][static_cast<std::size_t>(f)];
    if (!field.empty())
      for (const std::string &pair : split_fields(field, ';')) touches[pair].push_back(log.number(i, "t_s"));
  }
  return touches;
}

// a post the robot walks into, and an unnamed one: each pair of the post and
// a robot geom is listed once, at its first touch, an unnamed geom as
// geom<ID>, and nothing of the floor (catches a pair listed at every
// contact, touches of the last timestep only, the floor listed)
TEST(FirstTouch, PostTheRobotWalksIntoIsListedOnce) {
  TempDir dir;
  const std::string flat = read_file(WORLDS + "hexapod.xml");
  std::string world = flat;
  const std::string geoms =
      "<geom name=\"post\" type=\"cylinder\" pos=\"0.6 -0.16 0.1\" size=\"0.015 0.1\"/>\n"
      "<geom type=\"cylinder\" pos=\"0.6 0.16 0.1\" size=\"0.015 0.1\"/>\n</worldbody>";
  world.replace(world.find("</worldbody>"), std::string("</worldbody>").size(), geoms);
  write_file(dir / "posts.xml", world);
  const Walked w = walk((dir / "posts.xml").string(), "24");
  const auto touches = first_touches(w.log);
  ASSERT_FALSE(touches.empty());
  bool post = false, unnamed = false;
  for (const auto &[pair, times] : touches) {
    EXPECT_EQ(times.size(), 1u) << pair;
    EXPECT_FALSE(starts_with(pair, "floor:")) << pair;
    const auto colon = pair.find(':');
    const std::string ours = pair.substr(colon + 1);
    EXPECT_TRUE(ours == "torso" || starts_with(ours, "thigh_") || starts_with(ours, "shank_") ||
                starts_with(ours, "foot_"))
        << pair;
    post = post || pair.substr(0, colon) == "post";
    unnamed = unnamed || starts_with(pair, "geom");
  }
  EXPECT_TRUE(post);
  EXPECT_TRUE(unnamed);
}

// the two grounds by parameter load, and the robot meets them: a wide gap
// drops it into the pit, a narrow one it reaches across to the far side,
// blocks it steps on (each pair of the world's own, as their pairs give it)
struct GroundCase {
  const char *name;
  const char *world;
  const char *touched;  // a world geom's name a first touch begins with
};
void PrintTo(const GroundCase &c, std::ostream *out) { *out << c.name; }
class Ground : public testing::TestWithParam<GroundCase> {};

TEST_P(Ground, LoadsAndTheRobotMeetsIt) {
  // 30 s: the robot reaches the wide gap's pit at about 25 s
  const Walked w = walk(GetParam().world, "30");
  bool met = false;
  for (const auto &[pair, times] : first_touches(w.log)) met = met || starts_with(pair, GetParam().touched);
  EXPECT_TRUE(met) << GetParam().world;
}

INSTANTIATE_TEST_SUITE_P(Worlds, Ground,
                         testing::Values(GroundCase{"wide_gap", "gap:width=0.3", "pit:"},
                                         GroundCase{"narrow_gap", "gap:width=0.1", "far:"},
                                         GroundCase{"blocks", "blocks:height=0.03,seed=1", "block"},
                                         GroundCase{"blocks_ideal", "blocks:robot=ideal", "block"}),
                         [](const testing::TestParamInfo<GroundCase> &c) { return std::string(c.param.name); });

}  // namespace
