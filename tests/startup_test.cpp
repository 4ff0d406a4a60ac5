// End-to-end: the controller's start-up on the physics-free stand-in, in a
// fresh folder per run; console, run summary and trace script byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/expected_trace.h"
#include "tests/run_controller.h"

namespace fs = std::filesystem;

namespace {

const EnvList NO_PASSES = {{"HEXAPOD_SIM_STEPS", "0"}};

std::string parameter_block(const std::string &phase, const std::string &tau,
                            const std::string &k, const std::string &thresh) {
  return "----------------------------------------\n"
         "omega  = 3.141593\n"
         "phase  = " + phase + "\n"
         "tau    = " + tau + "\n"
         "k      = " + k + "\n"
         "thresh = " + thresh + "\n"
         "\n";
}

std::string console(const std::string &thresh) {
  return "hexapod.txt\nRoot epsilon: 1.490116e-06\nthresh = " + thresh + "\n";
}

struct StartUpCase {
  const char *name;
  const char *argument;
  const char *phase;  // as the phase line prints it
  const char *tau;
  const char *k;
  const char *thresh;
};

void PrintTo(const StartUpCase &c, std::ostream *os) { *os << c.argument; }

class StartUp : public testing::TestWithParam<StartUpCase> {};

// a zero-pass run: the whole console, parameter block and an empty trace
TEST_P(StartUp, ZeroPassRunWritesExactFiles) {
  const StartUpCase &c = GetParam();
  TempDir dir;
  const RunResult r = run_controller(dir.path, {c.argument}, NO_PASSES);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, console(c.thresh));
  EXPECT_EQ(read_file(dir / "hexapod.txt"), parameter_block(c.phase, c.tau, c.k, c.thresh));
  EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), EXPECTED_HEADER + expected_footer(c.thresh));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StartUp,
    testing::Values(
        StartUpCase{"deg60", "60", "1.047198 (60.000000)", "0.115855", "1.064178", "0.866025"},
        StartUpCase{"deg90", "90", "1.570796 (90.000000)", "0.183776", "1.154701", "0.707107"},
        StartUpCase{"deg120", "120", "2.094395 (120.000000)", "0.267094", "1.305407", "0.500000"},
        StartUpCase{"deg180", "180", "3.141593 (180.000000)", "0.551329", "2.000000", "0.000000"},
        StartUpCase{"deg0", "0", "0.000000 (0.000000)", "0.000000", "1.000000", "1.000000"},
        // text that does not begin with a number converts to 0
        StartUpCase{"not_a_number", "abc", "0.000000 (0.000000)", "0.000000", "1.000000",
                    "1.000000"}),
    [](const testing::TestParamInfo<StartUpCase> &p) { return std::string(p.param.name); });

// a missing motor is reported once, by name, in table order, and the run goes on
TEST(StartUpDevices, MissingMotorsAreReportedAndTheRunGoesOn) {
  TempDir dir;
  const RunResult r = run_controller(
      dir.path, {"60"},
      {{"HEXAPOD_SIM_STEPS", "0"}, {"HEXAPOD_SIM_REMOVE", "knee_motor_l1,hip_motor_r0"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            "hexapod.txt\n"
            "could not find motor: hip_motor_r0\n"
            "could not find motor: knee_motor_l1\n"
            "Root epsilon: 1.490116e-06\nthresh = 0.866025\n");
}

TEST(StartUpDevices, MissingGpsIsReportedAfterTheMotors) {
  TempDir dir;
  const RunResult r = run_controller(
      dir.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "0"}, {"HEXAPOD_SIM_REMOVE", "gps,hip_motor_l2"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            "hexapod.txt\n"
            "could not find motor: hip_motor_l2\n"
            "could not find gps: gps\n"
            "Root epsilon: 1.490116e-06\nthresh = 0.866025\n");
}

// the summary accumulates one block per run; the trace script is replaced
TEST(StartUpFiles, SecondRunAppendsItsBlockAndReplacesTheTrace) {
  TempDir dir;
  ASSERT_EQ(run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "3"}}).exit_status, 0);
  ASSERT_EQ(run_controller(dir.path, {"90"}, NO_PASSES).exit_status, 0);
  EXPECT_EQ(read_file(dir / "hexapod.txt"),
            parameter_block("1.047198 (60.000000)", "0.115855", "1.064178", "0.866025") +
                parameter_block("1.570796 (90.000000)", "0.183776", "1.154701", "0.707107"));
  EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), EXPECTED_HEADER + expected_footer("0.707107"));
}

TEST(StartUpErrors, NoArgumentPrintsUsageAndCreatesNoFile) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: hexapod_controller PHASE_LAG_DEGREES\n");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// a folder standing where a file should be makes it impossible to open,
// for root as for anyone
TEST(StartUpErrors, TraceScriptThatCannotBeOpenedEndsTheRunWithStatusTwo) {
  TempDir dir;
  fs::create_directory(dir / "Robot_hexapod.m");
  const RunResult r = run_controller(dir.path, {"60"}, NO_PASSES);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hexapod_controller: cannot open Robot_hexapod.m: Is a directory\n");
  EXPECT_FALSE(fs::exists(dir / "hexapod.txt"));
}

TEST(StartUpErrors, SummaryThatCannotBeOpenedEndsTheRunWithStatusTwo) {
  TempDir dir;
  fs::create_directory(dir / "hexapod.txt");
  const RunResult r = run_controller(dir.path, {"60"}, NO_PASSES);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "hexapod.txt\n");
  EXPECT_EQ(r.err, "hexapod_controller: cannot open hexapod.txt: Is a directory\n");
}

// a robot name is outside input: its separators never leave the folder
TEST(StartUpFiles, RobotNameCannotPointOutsideTheWorkingFolder) {
  TempDir dir;
  fs::create_directory(dir / "run");
  const RunResult r = run_controller(dir / "run", {"60"},
                                     {{"HEXAPOD_SIM_STEPS", "0"}, {"HEXAPOD_SIM_ROBOT", "../x"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), ".._x.txt");
  EXPECT_TRUE(fs::exists(dir / "run" / "Robot_.._x.m"));
  EXPECT_TRUE(fs::exists(dir / "run" / ".._x.txt"));
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
  EXPECT_FALSE(fs::exists(dir / "Robot_..") );
}

// the stand-in refuses a bad setting before the controller writes anything
TEST(StandInSettings, BadValuesAreRefusedWithOneLineAndStatusTwo) {
  const struct { const char *name; const char *value; const char *message; } cases[] = {
      {"HEXAPOD_SIM_STEPS", "abc", "[sim] HEXAPOD_SIM_STEPS=abc: expected a whole number, 0 or more\n"},
      {"HEXAPOD_SIM_STEPS", "-1", "[sim] HEXAPOD_SIM_STEPS=-1: expected a whole number, 0 or more\n"},
      {"HEXAPOD_SIM_SECONDS", "1x", "[sim] HEXAPOD_SIM_SECONDS=1x: not a number\n"},
      {"HEXAPOD_SIM_GPS_VELOCITY", "1,2", "[sim] HEXAPOD_SIM_GPS_VELOCITY=1,2: expected vx,vy,vz in m/s\n"},
      {"HEXAPOD_SIM_REMOVE", "wheel", "[sim] HEXAPOD_SIM_REMOVE: the robot has no device named 'wheel'\n"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const RunResult r = run_controller(dir.path, {"60"}, {{c.name, c.value}});
    EXPECT_EQ(r.exit_status, 2) << c.name << "=" << c.value;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(dir.path)) << c.name << "=" << c.value;
  }
}

}  // namespace
