// End-to-end: the control loop on the physics-free stand-in. Trace rows,
// set-points in the call log, speed averages, warnings, shut-down.
#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/expected_trace.h"
#include "tests/run_controller.h"

namespace {

using Row = std::vector<double>;

// the numbers of the matrix literal A, one row per pass
std::vector<Row> trace_rows(const std::string &script) {
  std::vector<Row> rows;
  bool inside = false;
  for (const std::string &line : text_lines(script)) {
    if (line == "A = [") { inside = true; continue; }
    if (line == "];") break;
    if (!inside) continue;
    Row row;
    std::istringstream numbers(line);
    for (std::string field; numbers >> field;) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

constexpr double THRESH_60 = 0.8660254037844387;

// one run of 2000 passes at 60 degrees with the call log, shared by the
// tests that read it
class WalkAt60 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    result_ = new RunResult(run_controller(
        dir_->path, {"60"},
        {{"HEXAPOD_SIM_STEPS", "2000"}, {"HEXAPOD_SIM_LOG", (*dir_ / "calls.csv").string()}}));
    rows_ = new std::vector<Row>(trace_rows(read_file(*dir_ / "Robot_hexapod.m")));
    calls_ = new std::vector<Call>(call_log(read_file(*dir_ / "calls.csv")));
  }
  static void TearDownTestSuite() {
    delete calls_;
    delete rows_;
    delete result_;
    delete dir_;
  }
  static TempDir *dir_;
  static RunResult *result_;
  static std::vector<Row> *rows_;
  static std::vector<Call> *calls_;
};
TempDir *WalkAt60::dir_;
RunResult *WalkAt60::result_;
std::vector<Row> *WalkAt60::rows_;
std::vector<Call> *WalkAt60::calls_;

// catches a lost or doubled row, and t re-derived from the pass count
TEST_F(WalkAt60, OneRowPerPassWithTheIntegratorsTime) {
  ASSERT_EQ(result_->exit_status, 0) << result_->err;
  ASSERT_EQ(rows_->size(), 2000u);
  const auto flag7 = lines_starting(result_->out, "WARNING: flag 7");
  const auto flag4 = lines_starting(result_->out, "WARNING: flag 4");
  int repeated = 0, short_steps = 0;
  double previous = 0.0;
  for (const Row &row : *rows_) {
    ASSERT_EQ(row.size(), 13u);
    const double step = row[0] - previous;
    if (step == 0.0)
      ++repeated;  // the integrator returned 7: nothing integrated
    else if (std::fabs(step - 0.016) > 2.1e-6)
      ++short_steps;  // it returned 4 part of the way
    previous = row[0];
  }
  // a 7 integrates nothing; a 4 stops short, or at once when the count was
  // already exhausted on entry
  EXPECT_GE(repeated, static_cast<int>(flag7.size()));
  EXPECT_EQ(repeated + short_steps, static_cast<int>(flag7.size() + flag4.size()));
  EXPECT_GT(flag7.size(), 0u);
}

// the integrator's ordinary behaviour makes warnings part of a normal run;
// their times pin down its arithmetic to the last bit
// catches any change in the integrator's arithmetic or in the answer to FLAG
TEST_F(WalkAt60, FirstWarningsAreTheKnownOnes) {
  const auto flag7 = lines_starting(result_->out, "WARNING: flag 7");
  const auto flag4 = lines_starting(result_->out, "WARNING: flag 4");
  ASSERT_FALSE(flag7.empty());
  ASSERT_FALSE(flag4.empty());
  EXPECT_EQ(flag7[0], "WARNING: flag 7 at t = 1.792000");
  EXPECT_EQ(flag4[0], "WARNING: flag 4 at t = 4.848000");
  EXPECT_TRUE(lines_starting(result_->out, "WARNING: flag 6").empty());
}

// no set-point during the warm-up, then twelve per pass in their order,
// hips from the lift signals and knees from the leg signals
// catches set-points in the warm-up, out of order, or from the wrong signal or gain
TEST_F(WalkAt60, SetPointsFollowTheSignalsAfterTheWarmUp) {
  std::map<long, std::vector<const Call *>> per_pass;
  for (const Call &c : *calls_)
    if (c.call == "wb_motor_set_position") per_pass[c.pass].push_back(&c);
  const char *order[12] = {"hip_motor_r2",  "hip_motor_l2",  "hip_motor_r1",  "hip_motor_l1",
                           "hip_motor_r0",  "hip_motor_l0",  "knee_motor_r2", "knee_motor_l2",
                           "knee_motor_r1", "knee_motor_l1", "knee_motor_r0", "knee_motor_l0"};
  // columns of the row: hips use lift columns 8..13, knees leg columns 2..7
  const int source[12] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
  const double gain[6] = {-0.5, 0.5, -0.5, 0.5, -0.5, 0.5};
  int walking_passes = 0;
  for (std::size_t i = 0; i < rows_->size(); ++i) {
    const Row &row = (*rows_)[i];
    const auto &sent = per_pass[static_cast<long>(i + 1)];
    if (std::fabs(row[0] - 10.0) < 1e-6) continue;  // t printed as 10.000000: either side
    if (row[0] < 10.0) {
      EXPECT_TRUE(sent.empty()) << "pass " << i + 1;
      continue;
    }
    ++walking_passes;
    ASSERT_EQ(sent.size(), 12u) << "pass " << i + 1;
    for (int m = 0; m < 12; ++m) {
      EXPECT_EQ(sent[m]->device, order[m]);
      const double value = std::strtod(sent[m]->value.c_str(), nullptr);
      const double signal = row[source[m]];
      if (m < 6) {
        EXPECT_NEAR(value, gain[m] * signal, 1e-6) << order[m] << " pass " << i + 1;
      } else if (std::fabs(signal - THRESH_60) > 1e-6) {
        EXPECT_EQ(value, signal > THRESH_60 ? -0.015 : 0.015) << order[m] << " pass " << i + 1;
      }
    }
  }
  EXPECT_GT(walking_passes, 1000);
}

// a still robot reports 0.000000, first after 101 walking samples
// catches a wrong averaging window, or a speed line carrying the wrong time
TEST_F(WalkAt60, StillRobotAveragesZeroEvery101Samples) {
  const auto averages = lines_starting(result_->out, "hexapod Average speed = ");
  ASSERT_FALSE(averages.empty());
  for (const auto &line : averages) EXPECT_EQ(line, "hexapod Average speed = 0.000000");
  // the summary's speed lines carry the t of the pass that completed a window
  const auto speeds = lines_starting(read_file(*dir_ / "hexapod.txt"), " t = ");
  ASSERT_EQ(speeds.size(), averages.size());
  int walking = 0;
  std::size_t next = 0;
  for (const Row &row : *rows_) {
    if (row[0] <= 10.0) continue;
    if (++walking % 101 != 0) continue;
    ASSERT_LT(next, speeds.size());
    char expected[64];
    std::snprintf(expected, sizeof expected, " t = %f, avSpeed = 0.000000", row[0]);
    EXPECT_EQ(speeds[next++], expected);
  }
  EXPECT_EQ(next, speeds.size());
}

// the average is the planar speed: |(vx, vz)|, the vertical axis ignored
// catches the vertical axis counted in the speed, or the wrong name in the averages
TEST(Speed, ConstantVelocityGivesItsGroundSpeed) {
  const struct { const char *velocity; const char *average; } cases[] = {
      {"0.3,0,0.4", "0.500000"},
      {"0,2.5,0", "0.000000"},  // straight up: no ground speed
      {"-0.12,7,0", "0.120000"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const RunResult r = run_controller(dir.path, {"90"},
                                       {{"HEXAPOD_SIM_SECONDS", "14"},
                                        {"HEXAPOD_SIM_ROBOT", "walker one"},
                                        {"HEXAPOD_SIM_GPS_VELOCITY", c.velocity}});
    ASSERT_EQ(r.exit_status, 0);
    const auto averages = lines_starting(r.out, "walker one Average speed = ");
    ASSERT_EQ(averages.size(), 2u) << c.velocity;  // 14 s: 4 s walking, 250 samples
    for (const auto &line : averages)
      EXPECT_EQ(line, std::string("walker one Average speed = ") + c.average) << c.velocity;
    const auto speeds = lines_starting(read_file(dir / "walker one.txt"), " t = ");
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_NE(speeds[0].find(std::string("avSpeed = ") + c.average), std::string::npos);
  }
}

// without a GPS the loop measures nothing but runs as usual
// catches a missing GPS that is read anyway, or a loop that stops without it
TEST(Speed, MissingGpsGivesNoAverages) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"60"},
                                     {{"HEXAPOD_SIM_SECONDS", "14"}, {"HEXAPOD_SIM_REMOVE", "gps"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(lines_starting(r.out, "hexapod Average").empty());
  EXPECT_EQ(trace_rows(read_file(dir / "Robot_hexapod.m")).size(), 875u);
  EXPECT_EQ(lines_starting(read_file(dir / "hexapod.txt"), " t = ").size(), 0u);
}

// a phase of 0 divides by zero in the lag stages: the run goes on, with
// unsigned nan in the trace
// catches a crash or a signed -nan when the lag stages divide by zero
TEST(Degenerate, ZeroPhaseRunsToTheEndWithNaN) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"0"}, {{"HEXAPOD_SIM_STEPS", "200"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string script = read_file(dir / "Robot_hexapod.m");
  EXPECT_NE(script.find(" nan"), std::string::npos);
  EXPECT_EQ(script.find("-nan"), std::string::npos);
  EXPECT_EQ(trace_rows(script).size(), 200u);
  EXPECT_NE(script.find(expected_footer("1.000000")), std::string::npos);
}

// past 270 degrees the lag chain is unstable: numbers grow, in full
// catches large numbers printed with an exponent, or a run cut short by them
TEST(Degenerate, UnstableChainPrintsLargeNumbersWithoutExponent) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"300"}, {{"HEXAPOD_SIM_STEPS", "1500"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string script = read_file(dir / "Robot_hexapod.m");
  const auto rows = trace_rows(script);
  ASSERT_EQ(rows.size(), 1500u);
  double largest = 0;
  for (const Row &row : rows)
    for (double v : row) largest = std::fmax(largest, std::fabs(v));
  EXPECT_GT(largest, 1e6);
  const std::string body = script.substr(0, script.find("];"));
  EXPECT_EQ(body.find_first_of("eE", body.find("A = [")), std::string::npos);
}

// the simulator ends the run on SIGTERM or SIGINT: the controller shuts
// down in order and both files are complete
// catches a signal that kills the controller instead of ending its run in order
TEST(Shutdown, SignalMidRunLeavesCompleteFiles) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    // signal once the loop is writing rows (the stand-in's handler is in
    // place from wb_robot_init on), however slow the machine
    RunOptions options;
    options.watch = [&](pid_t pid) {
      std::error_code ec;
      if (std::filesystem::file_size(dir / "Robot_hexapod.m", ec) < 16384 || ec) return true;
      kill(pid, sig);
      return false;
    };
    const RunResult r = run_controller_with(dir.path, {"60"},
                                            {{"HEXAPOD_SIM_STEPS", "100000000"}}, options);
    EXPECT_EQ(r.exit_status, 0) << sig;
    const std::string script = read_file(dir / "Robot_hexapod.m");
    ASSERT_GT(script.size(), expected_footer("0.866025").size());
    EXPECT_EQ(script.substr(script.size() - expected_footer("0.866025").size()),
              expected_footer("0.866025"));
    EXPECT_GT(trace_rows(script).size(), 0u);
    EXPECT_NE(r.err.find("[sim] stopped by signal"), std::string::npos);
  }
}

}  // namespace
