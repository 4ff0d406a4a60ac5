// End-to-end: the controller's start-up on the physics-free stand-in, in a
// fresh folder per run; console, run summary and trace script byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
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
// catches a wrong gait parameter, or a changed byte of the console or either file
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
// catches a missing motor reported twice, out of table order, or ending the run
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

// catches the GPS line out of its place among the console lines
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
// catches a summary truncated by the next run, or a trace script appended to
TEST(StartUpFiles, SecondRunAppendsItsBlockAndReplacesTheTrace) {
  TempDir dir;
  ASSERT_EQ(run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "3"}}).exit_status, 0);
  ASSERT_EQ(run_controller(dir.path, {"90"}, NO_PASSES).exit_status, 0);
  EXPECT_EQ(read_file(dir / "hexapod.txt"),
            parameter_block("1.047198 (60.000000)", "0.115855", "1.064178", "0.866025") +
                parameter_block("1.570796 (90.000000)", "0.183776", "1.154701", "0.707107"));
  EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), EXPECTED_HEADER + expected_footer("0.707107"));
}

// catches a run without an argument, or a file created before the usage line
TEST(StartUpErrors, NoArgumentPrintsUsageAndCreatesNoFile) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: hexapod_controller PHASE_LAG_DEGREES\n");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// a robot name is outside input: its separators never leave the folder
// catches a robot name whose separators put a file outside the working folder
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

// ---------------------------------------------------------------------------
// a file that cannot be opened ends the run before the loop: one line naming
// the file and the system's reason, status 2, and nothing written that a
// later run could mistake for a result. Every way of making a file
// impossible to open, in one table.

struct CannotOpenCase {
  const char *name;
  std::string robot;  // HEXAPOD_SIM_ROBOT, or "" for the default name
  // what stands in the folder before the run: a folder in the place of a
  // file, or the whole folder read-only
  const char *folder_named;  // or nullptr
  bool read_only;
  std::string out, err;
  std::set<std::string> left;  // the folder's entries after the run
};

void PrintTo(const CannotOpenCase &c, std::ostream *os) { *os << c.name; }

class CannotOpen : public testing::TestWithParam<CannotOpenCase> {};

// catches an open failure unreported or unclear, a wrong status, a file left behind
TEST_P(CannotOpen, EndsWithOneLineAndStatusTwo) {
  const CannotOpenCase &c = GetParam();
  TempDir dir;
  if (c.folder_named) fs::create_directory(dir / c.folder_named);
  RunOptions options;
  if (c.read_only) {
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    // root writes anyway: the controller runs as the unprivileged user
    // 65534 ("nobody")
    if (geteuid() == 0) options.as_user = 65534;
  }
  EnvList env = NO_PASSES;
  if (!c.robot.empty()) env.emplace_back("HEXAPOD_SIM_ROBOT", c.robot);
  const RunResult r = run_controller_with(dir.path, {"60"}, env, options);
  if (!r.start_failure.empty())
    GTEST_SKIP() << "cannot run the controller as an unprivileged user here: " << r.start_failure;
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(files_in(dir.path), c.left);
}

const std::string NAME_248(248, 'n'), NAME_100000(100000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Files, CannotOpen,
    testing::Values(
        // a folder standing where a file should be: impossible to open, for
        // root as for anyone
        CannotOpenCase{"trace_is_a_folder", "", "Robot_hexapod.m", false, "",
                       "hexapod_controller: cannot open Robot_hexapod.m: Is a directory\n",
                       {"Robot_hexapod.m"}},
        CannotOpenCase{"summary_is_a_folder", "", "hexapod.txt", false, "hexapod.txt\n",
                       "hexapod_controller: cannot open hexapod.txt: Is a directory\n",
                       {"Robot_hexapod.m", "hexapod.txt"}},
        // names whose trace script cannot exist ("Robot_" + 248 + ".m" is
        // one byte over the longest file name)
        CannotOpenCase{"name_of_248", NAME_248, nullptr, false, "",
                       "hexapod_controller: cannot open Robot_" + NAME_248 +
                           ".m: File name too long\n",
                       {}},
        CannotOpenCase{"name_of_100000", NAME_100000, nullptr, false, "",
                       "hexapod_controller: cannot open Robot_" + NAME_100000 +
                           ".m: File name too long\n",
                       {}},
        CannotOpenCase{"read_only_folder", "", nullptr, true, "",
                       "hexapod_controller: cannot open Robot_hexapod.m: Permission denied\n",
                       {}}),
    [](const testing::TestParamInfo<CannotOpenCase> &p) { return std::string(p.param.name); });

// catches a start refused for its run summary that has already emptied the
// last run's trace script (or written a header into it)
TEST(CannotOpenSummary, LastRunsTraceScriptIsLeftAsItWas) {
  TempDir dir;
  const std::string last_run = "% the last run's trace script\n";
  write_file(dir / "Robot_hexapod.m", last_run);
  fs::create_directory(dir / "hexapod.txt");
  const RunResult r = run_controller(dir.path, {"60"}, NO_PASSES);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), last_run);
}

// the stand-in refuses a bad setting before the controller writes anything
// catches a bad setting accepted, or refused after the controller wrote something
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
