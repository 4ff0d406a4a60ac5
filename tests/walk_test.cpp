// End-to-end on the physics world: the controller walks the default hexapod.
// Everything is read from what a user sees, the call log's GPS rows and the
// console, never from the simulator's internals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/run_controller.h"

namespace fs = std::filesystem;

namespace {

constexpr double PI = 3.141592653589793;
constexpr const char *DEFAULT_WORLD = HEXAPOD_SOURCE_DIR "/sim/worlds/hexapod.xml";

// what one 70 s walk looked like: 10 s warm-up, then 60 s of walking
struct Walk {
  RunResult result;
  double walking_seconds = 0;
  double net_x = 0;          // forward displacement while walking, m
  double min_height = 1e9;   // lowest GPS y (torso centre) over the run, m
  double max_turn = 0;       // largest heading change of the track, degrees
  double mean_speed = 0;     // mean of the console's average speeds
  int averages = 0;
};

struct Gps {
  long pass;
  double x, y, z;
};

std::vector<Gps> gps_rows(const std::string &csv, long *first_walking_pass) {
  std::vector<Gps> rows;
  *first_walking_pass = -1;
  for (const Call &c : call_log(csv)) {
    if (c.call == "wb_motor_set_position" && *first_walking_pass < 0) *first_walking_pass = c.pass;
    if (c.call != "wb_gps_get_values") continue;
    char *end = nullptr;
    Gps g{c.pass, 0, 0, 0};
    g.x = std::strtod(c.value.c_str(), &end);
    g.y = std::strtod(end + 1, &end);
    g.z = std::strtod(end + 1, &end);
    rows.push_back(g);
  }
  return rows;
}

Walk walk(const fs::path &folder, const std::string &phase, const EnvList &extra = {}) {
  EnvList env = {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                 {"HEXAPOD_SIM_SECONDS", "70"},
                 {"HEXAPOD_SIM_LOG", (folder / "calls.csv").string()}};
  env.insert(env.end(), extra.begin(), extra.end());
  Walk w;
  w.result = run_controller(folder, {phase}, env);
  long first = -1;
  const auto rows = gps_rows(read_file(folder / "calls.csv"), &first);
  std::vector<Gps> walking;
  for (const Gps &g : rows) {
    w.min_height = std::fmin(w.min_height, g.y);
    if (first >= 0 && g.pass >= first) walking.push_back(g);
  }
  if (walking.size() < 2) return w;
  w.walking_seconds = 0.016 * static_cast<double>(walking.size() - 1);
  w.net_x = walking.back().x - walking.front().x;
  // heading of the track over 2 s windows, against the first window's
  const std::size_t window = 125;
  double first_heading = NAN;
  for (std::size_t i = 0; i + window < walking.size(); i += window) {
    const Gps &p = walking[i], &q = walking[i + window];
    const double heading = std::atan2(-(q.z - p.z), q.x - p.x) * 180.0 / PI;
    if (std::isnan(first_heading)) first_heading = heading;
    w.max_turn = std::fmax(w.max_turn, std::fabs(heading - first_heading));
  }
  const std::string prefix = "hexapod Average speed = ";
  double sum = 0;
  for (const std::string &line : text_lines(w.result.out)) {
    if (line.rfind(prefix, 0) != 0) continue;
    sum += std::strtod(line.c_str() + prefix.size(), nullptr);
    ++w.averages;
  }
  if (w.averages > 0) w.mean_speed = sum / w.averages;
  return w;
}

// the four classic gaits walk forward, upright and straight, and the
// reported speed rises with the phase lag up to the ripple gait's 120
// degrees; the tripod is about as fast (within 5 %: on the servos it is
// 0.3 % slower)
// catches a world or set-point mapping under which the robot falls, turns or stands
TEST(Walking, FourGaitsWalkForwardUprightAndStraight) {
  double previous_speed = 0;
  for (const char *phase : {"60", "90", "120", "180"}) {
    TempDir dir;
    const Walk w = walk(dir.path, phase);
    ASSERT_EQ(w.result.exit_status, 0) << phase << ": " << w.result.err;
    ASSERT_GT(w.walking_seconds, 55.0) << phase;
    std::printf("[walk] %s degrees: net %.4f m/s forward, lowest torso %.4f m, "
                "track turned %.1f deg at most, mean reported speed %.4f m/s\n",
                phase, w.net_x / w.walking_seconds, w.min_height, w.max_turn, w.mean_speed);
    EXPECT_GE(w.net_x, 0.05 * w.walking_seconds) << phase << " degrees";
    // the torso centre stands about 0.105 m up; far below it the torso
    // would be on the floor
    EXPECT_GT(w.min_height, 0.09) << phase << " degrees";
    EXPECT_LT(w.max_turn, 15.0) << phase << " degrees";
    EXPECT_GE(w.averages, 30) << phase;
    if (std::string(phase) == "180")
      EXPECT_GT(w.mean_speed, 0.95 * previous_speed) << phase << " degrees";
    else
      EXPECT_GT(w.mean_speed, previous_speed) << phase << " degrees";
    previous_speed = w.mean_speed;
  }
}

// a robot that lost a knee motor limps but the run completes in order
// catches a missing motor that breaks the physics world or ends the run early
TEST(Walking, MissingKneeMotorStillRunsToTheEnd) {
  TempDir dir;
  const Walk w = walk(dir.path, "90", {{"HEXAPOD_SIM_REMOVE", "knee_motor_r1"}});
  EXPECT_EQ(w.result.exit_status, 0) << w.result.err;
  EXPECT_NE(w.result.out.find("could not find motor: knee_motor_r1\n"), std::string::npos);
  const std::string script = read_file(dir / "Robot_hexapod.m");
  EXPECT_NE(script.find("ylabel('RR and RR_l');\n"), std::string::npos);  // footer written
  EXPECT_GT(w.walking_seconds, 55.0);
}

// same model, argument and duration: byte-identical files
// catches state that differs between runs: clock, addresses, uninitialised memory
TEST(Walking, RunsAreDeterministic) {
  TempDir a, b;
  const EnvList env = {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD}, {"HEXAPOD_SIM_SECONDS", "20"}};
  ASSERT_EQ(run_controller(a.path, {"120"}, env).exit_status, 0);
  ASSERT_EQ(run_controller(b.path, {"120"}, env).exit_status, 0);
  EXPECT_EQ(read_file(a / "Robot_hexapod.m"), read_file(b / "Robot_hexapod.m"));
  EXPECT_EQ(read_file(a / "hexapod.txt"), read_file(b / "hexapod.txt"));
  EXPECT_NE(read_file(a / "hexapod.txt").find(" t = "), std::string::npos);
}

// a model that does not load ends the run before the controller writes
// anything, as a controller library does when it cannot reach its simulator
// catches a bad model reported late, after the controller has opened its files
TEST(Walking, MalformedModelIsRefusedBeforeAnyFileIsWritten) {
  TempDir dir;
  write_file(dir / "broken.xml", "<mujoco><worldbody><body name='torso'>");
  const RunResult r = run_controller(
      dir.path, {"60"}, {{"HEXAPOD_SIM_WORLD", (dir / "broken.xml").string()}});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("[sim] cannot load world " + (dir / "broken.xml").string() + ": ", 0), 0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(dir / "hexapod.txt"));
  EXPECT_FALSE(fs::exists(dir / "Robot_hexapod.m"));
}

}  // namespace
