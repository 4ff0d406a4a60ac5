// The stand-in's state log (HEXAPOD_SIM_STATE) end to end on the physics
// world: checked against the call log of the same run, the one record of
// what the controller saw and did.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/robot.h"
#include "tests/run_controller.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *DEFAULT_WORLD = HEXAPOD_SOURCE_DIR "/sim/worlds/hexapod.xml";
constexpr const auto &LEGS = ROBOT_LEG_NAMES;
constexpr const auto &JOINTS = ROBOT_JOINT_NAMES;
constexpr int PASSES = 1250;  // 20 s: the warm-up and 10 s of walking

// a state log as text fields: its comment line, columns by name, rows
struct StateLog {
  std::string comment;
  std::map<std::string, int> column;
  std::vector<std::vector<std::string>> rows;
  const std::string &at(std::size_t row, const std::string &name) const {
    return rows.at(row).at(static_cast<std::size_t>(column.at(name)));
  }
  double number(std::size_t row, const std::string &name) const {
    return std::strtod(at(row, name).c_str(), nullptr);
  }
};

StateLog parse_state_log(const std::string &text) {
  StateLog log;
  const auto lines = text_lines(text);
  if (lines.size() < 2) return log;
  log.comment = lines[0];
  const auto names = split_fields(lines[1], ',');
  for (std::size_t i = 0; i < names.size(); ++i) log.column[names[i]] = static_cast<int>(i);
  for (std::size_t i = 2; i < lines.size(); ++i) log.rows.push_back(split_fields(lines[i], ','));
  return log;
}

// the call log's value fields of one call and device, by pass
std::map<long, std::string> calls(const std::string &csv, const std::string &call, const std::string &device) {
  std::map<long, std::string> values;
  for (const Call &c : call_log(csv))
    if (c.call == call && c.device == device) values[c.pass] = c.value;
  return values;
}

// one 20 s walk at 120 degrees with both logs, shared by the tests below
class StateLogRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    result_ = new RunResult(run_controller(dir_->path, {"120"},
                                           {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                                            {"HEXAPOD_SIM_SECONDS", "20"},
                                            {"HEXAPOD_SIM_LOG", (*dir_ / "calls.csv").string()},
                                            {"HEXAPOD_SIM_STATE", (*dir_ / "state.csv").string()}}));
    log_ = new StateLog(parse_state_log(read_file(*dir_ / "state.csv")));
    calls_ = new std::string(read_file(*dir_ / "calls.csv"));
  }
  static void TearDownTestSuite() {
    delete calls_;
    delete log_;
    delete result_;
    delete dir_;
  }
  static TempDir *dir_;
  static RunResult *result_;
  static StateLog *log_;
  static std::string *calls_;
};
TempDir *StateLogRun::dir_ = nullptr;
RunResult *StateLogRun::result_ = nullptr;
StateLog *StateLogRun::log_ = nullptr;
std::string *StateLogRun::calls_ = nullptr;

// a row missed or doubled (a row per call instead of per step, none for the
// last step), a row that lacks fields, or a header without units
TEST_F(StateLogRun, OneFullRowPerStepUnderANamedHeader) {
  ASSERT_EQ(result_->exit_status, 0) << result_->err;
  // the torso's 0.85 kg and six legs of 0.065 kg
  const std::string mass_key = "# hexapod state log: total_mass_kg=";
  ASSERT_EQ(log_->comment.rfind(mass_key, 0), 0u) << log_->comment;
  EXPECT_NEAR(std::strtod(log_->comment.c_str() + mass_key.size(), nullptr), 1.24, 1e-12);
  ASSERT_EQ(log_->rows.size(), static_cast<std::size_t>(PASSES));
  for (std::size_t i = 0; i < log_->rows.size(); ++i) {
    ASSERT_EQ(log_->rows[i].size(), log_->column.size()) << "row " << i;
    ASSERT_EQ(log_->at(i, "pass"), std::to_string(i + 1));
    ASSERT_NEAR(log_->number(i, "t_s"), 0.016 * static_cast<double>(i + 1), 1e-9);
  }
  for (const auto &[name, index] : log_->column) {
    // a count, a flag, a push's number and the touches' names have no unit
    if (name == "pass" || name.rfind("contact_", 0) == 0 || name == "push" || name == "first_touch") continue;
    const bool has_unit = name.ends_with("_s") || name.ends_with("_m") || name.ends_with("_deg") ||
                          name.ends_with("_rad") || name.ends_with("_rad_s") || name.ends_with("_Nm") ||
                          name.ends_with("_N") || name.ends_with("_W") || name.ends_with("_J");
    EXPECT_TRUE(has_unit) << "column " << index << " '" << name << "' names no unit";
  }
}

// every number is written as "%.17g" writes it, so that it reads back to
// the same double and a log's bytes never depend on the formatter (catches a
// shortest-form or fixed-precision writer, a lost sign of zero)
TEST_F(StateLogRun, EveryNumberIsWrittenAsPercent17g) {
  ASSERT_EQ(result_->exit_status, 0) << result_->err;
  for (std::size_t i = 0; i < log_->rows.size(); i += 7)
    for (std::size_t k = 1; k < log_->rows[i].size(); ++k) {
      const std::string &field = log_->rows[i][k];
      if (field.empty() || field == "0" || field == "1") continue;  // a missing motor, a contact flag
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", std::strtod(field.c_str(), nullptr));
      ASSERT_EQ(field, text) << "row " << i << ", column " << k;
    }
}

// a torso position taken at another instant than the GPS's (after the
// step's integration, or one pass late), in another frame, or rounded
TEST_F(StateLogRun, TorsoPositionIsTheGpsReadingOfTheSamePass) {
  const auto gps = calls(*calls_, "wb_gps_get_values", "gps");
  ASSERT_EQ(gps.size(), static_cast<std::size_t>(PASSES));
  for (std::size_t i = 0; i < log_->rows.size(); ++i) {
    const long pass = static_cast<long>(i + 1);
    ASSERT_EQ(log_->at(i, "x_m") + ";" + log_->at(i, "y_m") + ";" + log_->at(i, "z_m"), gps.at(pass))
        << "pass " << pass;
  }
}

// set-points one pass off (the row's step ran on the previous pass's
// commands) or taken from the wrong motor
TEST_F(StateLogRun, SetPointsAreTheCommandsTheStepRanOn) {
  for (int j = 0; j < 12; ++j) {
    const std::string motor = std::string(JOINTS[j]).insert(std::string(JOINTS[j]).find('_'), "_motor");
    const auto commands = calls(*calls_, "wb_motor_set_position", motor);
    ASSERT_GT(commands.size(), 500u) << motor;
    for (std::size_t i = 0; i < log_->rows.size(); ++i) {
      const long pass = static_cast<long>(i + 1);
      const auto before = commands.find(pass - 1);
      const std::string want = before == commands.end() ? "0" : before->second;
      ASSERT_EQ(log_->at(i, std::string("setpoint_") + JOINTS[j] + "_rad"), want) << motor << " pass " << pass;
    }
  }
}

// a contact flag that belongs to another foot or instant, or never changes:
// the contacts have no margin, so a foot is flagged exactly while its sphere
// dips into the floor (at most 1 cm, at a hard touch-down), and every foot
// both stands and swings while walking
TEST_F(StateLogRun, FeetFlaggedInContactAreOnTheFloor) {
  const double radius = 0.011;
  for (const char *leg : LEGS) {
    const std::string l = leg;
    int stance = 0, swing = 0;
    for (std::size_t i = 0; i < log_->rows.size(); ++i) {
      const std::string flag = log_->at(i, "contact_" + l);
      ASSERT_TRUE(flag == "0" || flag == "1") << flag;
      const double clearance = log_->number(i, "foot_" + l + "_y_m") - radius;
      const double normal = log_->number(i, "fn_" + l + "_N");
      if (flag == "1") {
        ASSERT_LT(clearance, 1e-9) << leg << " row " << i;
        ASSERT_GT(clearance, -0.01) << leg << " row " << i;
        ASSERT_GE(normal, 0.0) << leg << " row " << i;
      } else {
        ASSERT_GE(clearance, -1e-9) << leg << " row " << i;
        ASSERT_EQ(normal, 0.0) << leg << " row " << i;
      }
      if (log_->number(i, "t_s") > 10.5) (flag == "1" ? stance : swing) += 1;
    }
    EXPECT_GT(stance, 100) << leg;
    EXPECT_GT(swing, 50) << leg;
  }
}

// a state log that disturbs the world (a recomputed forward pass, a changed
// control) changes the walk: every other file of the run stays byte-identical
TEST_F(StateLogRun, KeepingTheLogChangesNoOtherFile) {
  TempDir plain;
  const RunResult r = run_controller(plain.path, {"120"},
                                     {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                                      {"HEXAPOD_SIM_SECONDS", "20"},
                                      {"HEXAPOD_SIM_LOG", (plain / "calls.csv").string()}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, result_->out);
  for (const char *file : {"Robot_hexapod.m", "hexapod.txt", "calls.csv"})
    EXPECT_TRUE(read_file(plain / file) == read_file(*dir_ / file)) << file << " differs";
}

// a gzip stream's bytes inflated, and whether the stream ended (a cut
// stream inflates to what it holds, without its end)
std::string inflate_gzip(const std::string &packed, bool &ended) {
  z_stream z{};
  std::string out;
  ended = false;
  if (inflateInit2(&z, 15 + 16) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  char chunk[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  ended = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

// a state log named *.gz is one whole gzip stream of exactly the plain log's
// bytes (catches a lost last block, a stream never finished, a row written
// twice or out of order by the compressing thread), the same run gives the
// same gzip bytes (a run made again is compared byte for byte), and the
// replay beside it is the plain run's
TEST_F(StateLogRun, AGzipLogHoldsThePlainLogsBytes) {
  std::string packed[2];
  for (std::string &bytes : packed) {
    TempDir gz;
    const RunResult r = run_controller(gz.path, {"120"},
                                       {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                                        {"HEXAPOD_SIM_SECONDS", "20"},
                                        {"HEXAPOD_SIM_STATE", (gz / "state.csv.gz").string()}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    bytes = read_file(gz / "state.csv.gz");
    EXPECT_TRUE(read_file(gz / "replay.js") == read_file(*dir_ / "replay.js"));
  }
  EXPECT_TRUE(packed[0] == packed[1]) << "two runs gave different gzip bytes";
  bool ended = false;
  const std::string plain = read_file(*dir_ / "state.csv");
  EXPECT_TRUE(inflate_gzip(packed[0], ended) == plain);
  EXPECT_TRUE(ended);
  EXPECT_LT(packed[0].size(), plain.size() / 2);
}

// the work columns: each joint's parts of the right sign and adding up to
// the totals (catches a part in the wrong column, a missing joint, a total
// over other actuators); the centre of mass where the model puts it, 1 cm
// below the torso's centre (the legs' 0.39 kg hang below it) and under it
// (catches the world body's subtree, a frame not converted, another instant)
TEST_F(StateLogRun, WorkAddsUpAndTheCentreOfMassIsUnderTheTorso) {
  double walking = 0.0, standing = 0.0;
  for (std::size_t i = 0; i < log_->rows.size(); ++i) {
    double sums[2] = {0.0, 0.0};
    for (int sign = 0; sign < 2; ++sign)
      for (const char *j : JOINTS) {
        const double w = log_->number(i, std::string(sign == 0 ? "positive" : "negative") + "_work_" + j + "_J");
        ASSERT_TRUE(sign == 0 ? w >= 0.0 : w <= 0.0) << j << " row " << i;
        sums[sign] += w;
      }
    const double positive = log_->number(i, "positive_work_J"), negative = log_->number(i, "negative_work_J");
    ASSERT_EQ(sums[0], positive) << "row " << i;
    ASSERT_EQ(sums[1], negative) << "row " << i;
    (log_->number(i, "t_s") > 10.0 ? walking : standing) += positive;

    const double below = log_->number(i, "y_m") - log_->number(i, "com_y_m");
    ASSERT_GT(below, 0.005) << "row " << i;
    ASSERT_LT(below, 0.015) << "row " << i;
    for (const char *axis : {"x", "z"})
      ASSERT_NEAR(log_->number(i, std::string("com_") + axis + "_m"), log_->number(i, std::string(axis) + "_m"), 0.02)
          << axis << " row " << i;
  }
  // the motors work while walking (about 1.7 J/s on the servos: 18.7 J
  // measured), next to nothing while the robot stands through the warm-up
  // (0.011 J measured)
  EXPECT_GT(walking, 10.0);
  EXPECT_LT(standing, 0.03);
}

// the work of a step sums all its timesteps: at 1 ms and 0.5 ms (16 and 32
// per step) the walk's positive work agrees within 4 % (measured on the
// servos: 2.1 %, their loop, set at each timestep's start, converging at
// first order; docs/measurement-physics.md), where a sum that kept only some
// timesteps would halve at the finer one;
// the header says the timestep the run had (catches HEXAPOD_SIM_TIMESTEP
// not reaching the world)
TEST(StateLogTimestep, WorkConvergesAsTheTimestepHalves) {
  double work[2] = {0.0, 0.0};
  const char *timesteps[2] = {"0.001", "0.0005"};
  for (int k = 0; k < 2; ++k) {
    TempDir dir;
    const RunResult r = run_controller(dir.path, {"120"},
                                       {{"HEXAPOD_SIM_WORLD", DEFAULT_WORLD},
                                        {"HEXAPOD_SIM_SECONDS", "20"},
                                        {"HEXAPOD_SIM_TIMESTEP", timesteps[k]},
                                        {"HEXAPOD_SIM_STATE", (dir / "state.csv").string()}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const StateLog log = parse_state_log(read_file(dir / "state.csv"));
    const std::string key = " timestep_s=";
    const auto at = log.comment.find(key);
    ASSERT_NE(at, std::string::npos) << log.comment;
    EXPECT_EQ(std::strtod(log.comment.c_str() + at + key.size(), nullptr), std::strtod(timesteps[k], nullptr));
    for (std::size_t i = 0; i < log.rows.size(); ++i)
      if (log.number(i, "t_s") > 12.0) work[k] += log.number(i, "positive_work_J");
  }
  EXPECT_GT(work[0], 8.0);  // 13.2 J measured
  EXPECT_NEAR(work[1] / work[0], 1.0, 0.04) << work[0] << " J at 1 ms, " << work[1] << " J at 0.5 ms";
}

// refusals before the run: one [sim] line naming the setting or the file,
// exit status 2, no trace script and no state log
struct Refusal {
  const char *name;
  const char *world;  // nullptr: the default world
  const char *state;
  const char *message;
  const char *model = nullptr;  // a model written to world.xml and run instead of world
};

// a world without the gps site the torso columns are read from
constexpr const char *NO_GPS_WORLD = R"(<mujoco>
  <option timestep="0.004"/>
  <worldbody>
    <body name="torso" pos="0 0 0.3"><freejoint/><geom type="sphere" size="0.05" mass="1"/></body>
  </worldbody>
</mujoco>)";

// the case's name, not its bytes, in the test's name
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class StateLogRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(StateLogRefusal, OneLineAndNothingWritten) {
  const Refusal &c = GetParam();
  TempDir dir;
  std::string world = c.world ? c.world : DEFAULT_WORLD;
  if (c.model) {
    write_file(dir / "world.xml", c.model);
    world = (dir / "world.xml").string();
  }
  EnvList env = {{"HEXAPOD_SIM_WORLD", world}, {"HEXAPOD_SIM_STATE", c.state},
                 {"HEXAPOD_SIM_STEPS", "10"}};
  const RunResult r = run_controller(dir.path, {"60"}, env);
  expect_refused_at_start(r, c.message, dir.path);
  EXPECT_FALSE(fs::exists(dir / "state.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateLogRefusal,
    testing::Values(Refusal{"physics_free", "none", "state.csv",
                            "HEXAPOD_SIM_STATE=state.csv: the state log needs the physics world"},
                    Refusal{"missing_folder", nullptr, "no/such/folder/state.csv",
                            "cannot open state log no/such/folder/state.csv: No such file or directory"},
                    Refusal{"a_folder", nullptr, ".", "cannot open state log .: Is a directory"},
                    // the header's write is checked: a full disk is refused before the run
                    Refusal{"full_disk", nullptr, "/dev/full", "cannot open state log /dev/full: No space left on device"},
                    // catches torso columns read at site index -1, out of bounds
                    Refusal{"no_gps_site", nullptr, "state.csv",
                            "cannot open state log state.csv: the world has no gps site", NO_GPS_WORLD}),
    [](const testing::TestParamInfo<Refusal> &param) { return std::string(param.param.name); });

}  // namespace
