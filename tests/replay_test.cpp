// The stand-in's replay (HEXAPOD_SIM_REPLAY, replay.js beside the state log)
// end to end on the physics world: its frames against the state log of the
// same run, the run unchanged by it, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/run_controller.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *DEFAULT_WORLD = HEXAPOD_SOURCE_DIR "/sim/worlds/hexapod.xml";
constexpr int PASSES = 750;  // 12 s: the warm-up and 2 s of walking
constexpr double UNIT = 1e-4;  // the frames' unit
constexpr int FRAME_HEAD = 5;  // time, contact bits, centre of mass

// a replay's frames, one a line after the header's "frames" line
struct Replay {
  std::vector<std::string> header;
  std::vector<std::vector<double>> frames;
  std::string last;
};

Replay parse(const std::string &text) {
  Replay r;
  bool in_frames = false;
  for (const std::string &line : text_lines(text)) {
    r.last = line;
    if (!in_frames) {
      r.header.push_back(line);
      in_frames = line == "\"frames\":[";
      continue;
    }
    if (!line.starts_with("[")) continue;
    std::vector<double> row;
    for (const std::string &field : split_fields(line.substr(1, line.find(']') - 1), ','))
      row.push_back(std::strtod(field.c_str(), nullptr));
    r.frames.push_back(row);
  }
  return r;
}

// a state log's columns of these names, row by row
std::vector<std::vector<double>> state_columns(const std::string &csv, const std::vector<std::string> &names) {
  const auto lines = text_lines(csv);
  std::vector<std::vector<double>> rows;
  if (lines.size() < 2) return rows;
  std::vector<std::size_t> at;
  const auto header = split_fields(lines[1], ',');
  for (const std::string &name : names)
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) at.push_back(i);
  for (std::size_t row = 2; row < lines.size(); ++row) {
    const auto fields = split_fields(lines[row], ',');
    std::vector<double> values;
    for (std::size_t i : at) values.push_back(std::strtod(fields.at(i).c_str(), nullptr));
    rows.push_back(values);
  }
  return rows;
}

EnvList walk(const fs::path &dir, const char *replay) {
  EnvList env = {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                 {"HEXAPOD_SIM_STEPS", std::to_string(PASSES)},
                 {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()}};
  if (replay) env.push_back({"HEXAPOD_SIM_REPLAY", replay});
  return env;
}

// the replay beside the state log: a frame per two steps from the start
// pose on, each the state of the same instant as the state log's row (the
// torso, the centre of mass and the feet's contacts; catches a frame taken
// before the step, another body, a frame not converted), in a file whole at
// the end (no partial file left); and the run's own files as without it
TEST(Replay, FramesAreTheStateLogsInstantsAndChangeNothingElse) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"120"}, walk(dir.path, nullptr));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Replay replay = parse(read_file(dir / "replay.js"));
  ASSERT_FALSE(replay.header.empty());
  EXPECT_TRUE(replay.header[0].starts_with("// hexapod replay")) << replay.header[0];
  EXPECT_TRUE(replay.header[1].starts_with("window.HEXAPOD_REPLAY = {")) << replay.header[1];
  EXPECT_EQ(replay.last, "]};");
  ASSERT_EQ(replay.frames.size(), static_cast<std::size_t>(PASSES / 2 + 1));

  const std::vector<std::string> legs = {"r0", "r1", "r2", "l0", "l1", "l2"};
  std::vector<std::string> names = {"t_s", "x_m", "y_m", "z_m", "com_x_m", "com_y_m", "com_z_m"};
  for (const std::string &leg : legs) names.push_back("contact_" + leg);
  const auto state = state_columns(read_file(dir / "state.csv"), names);
  ASSERT_EQ(state.size(), static_cast<std::size_t>(PASSES));
  int contacts_seen = 0;
  for (std::size_t k = 1; k < replay.frames.size(); ++k) {
    const auto &f = replay.frames[k];
    const auto &s = state[2 * k - 1];  // the row of pass 2k
    ASSERT_EQ(f.size(), static_cast<std::size_t>(FRAME_HEAD + 7 * 7)) << "frame " << k;
    EXPECT_EQ(f[0], 32.0 * static_cast<double>(k));
    EXPECT_NEAR(f[0] / 1000, s[0], 1e-9);
    // the state log is in the GPS frame: (x, y, z) = model (x, z, -y)
    const double torso[3] = {f[FRAME_HEAD] * UNIT, f[FRAME_HEAD + 1] * UNIT, f[FRAME_HEAD + 2] * UNIT};
    const double com[3] = {f[2] * UNIT, f[3] * UNIT, f[4] * UNIT};
    const double gps[3][2] = {{torso[0], s[1]}, {torso[2], s[2]}, {-torso[1], s[3]}};
    const double com_gps[3][2] = {{com[0], s[4]}, {com[2], s[5]}, {-com[1], s[6]}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(gps[i][0], gps[i][1], 0.6 * UNIT) << "frame " << k << " torso " << i;
      EXPECT_NEAR(com_gps[i][0], com_gps[i][1], 0.6 * UNIT) << "frame " << k << " com " << i;
    }
    const int bits = static_cast<int>(f[1]);
    for (int leg = 0; leg < 6; ++leg) EXPECT_EQ((bits >> leg) & 1, static_cast<int>(s[7 + leg])) << "frame " << k;
    contacts_seen |= bits;
  }
  EXPECT_EQ(contacts_seen, 63) << "a foot never touched the ground";
  for (const auto &entry : fs::directory_iterator(dir.path))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();

  TempDir plain;
  const RunResult p = run_controller(plain.path, {"120"}, walk(plain.path, "none"));
  ASSERT_EQ(p.exit_status, 0) << p.err;
  EXPECT_FALSE(fs::exists(plain / "replay.js"));
  EXPECT_EQ(p.out, r.out);
  for (const char *file : {"Robot_hexapod.m", "hexapod.txt", "state.csv"})
    EXPECT_TRUE(read_file(plain / file) == read_file(dir / file)) << file << " differs";
}

// a state log on a device has no folder to put the replay in: none is made
TEST(Replay, NoneBesideAStateLogOnADevice) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                                                         {"HEXAPOD_SIM_STEPS", "10"},
                                                         {"HEXAPOD_SIM_STATE", "/dev/null"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// refusals before the run: one [sim] line naming the setting or the file,
// exit status 2, no trace script and no replay
struct Refusal {
  const char *name;
  EnvList env;
  const char *message;
  const char *planted = nullptr;  // written to the replay's file first
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class ReplayRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ReplayRefusal, OneLineAndNothingWritten) {
  const Refusal &c = GetParam();
  TempDir dir;
  if (c.planted) write_file(dir / "replay.js", c.planted);
  EnvList env = c.env;
  for (const auto &[name, value] : EnvList{{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD}, {"HEXAPOD_SIM_STEPS", "10"}}) {
    bool given = false;
    for (const auto &e : c.env) given = given || e.first == name;
    if (!given) env.push_back({name, value});
  }
  const RunResult r = run_controller(dir.path, {"60"}, env);
  expect_refused_at_start(r, c.message, dir.path);
  if (c.planted)
    EXPECT_EQ(read_file(dir / "replay.js"), c.planted);
  else
    EXPECT_FALSE(fs::exists(dir / "replay.js"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRefusal,
    testing::Values(
        Refusal{"not_js", {{"HEXAPOD_SIM_REPLAY", "Robot_hexapod.m"}},
                "HEXAPOD_SIM_REPLAY=Robot_hexapod.m: expected a file name ending in .js, or none"},
        Refusal{"missing_folder", {{"HEXAPOD_SIM_REPLAY", "no/such/replay.js"}},
                "cannot write replay no/such/replay.js: No such file or directory"},
        Refusal{"physics_free", {{"HEXAPOD_SIM_WORLD", "none"}, {"HEXAPOD_SIM_REPLAY", "replay.js"}},
                "HEXAPOD_SIM_REPLAY=replay.js: the replay needs the physics world"},
        // a page's own script, or anything else the stand-in did not write, is kept
        Refusal{"not_a_replay", {{"HEXAPOD_SIM_REPLAY", "replay.js"}},
                "cannot write replay replay.js: holds something other than a replay", "alert(1);\n"},
        Refusal{"the_state_log_too", {{"HEXAPOD_SIM_REPLAY", "state.js"}, {"HEXAPOD_SIM_STATE", "state.js"}},
                "HEXAPOD_SIM_REPLAY=state.js: is the state log (HEXAPOD_SIM_STATE) too"},
        Refusal{"camera", {{"HEXAPOD_SIM_VIDEO_CAMERA", "front"}},
                "HEXAPOD_SIM_VIDEO_CAMERA=front: expected follow, side or top"}),
    [](const testing::TestParamInfo<Refusal> &param) { return std::string(param.param.name); });

}  // namespace
