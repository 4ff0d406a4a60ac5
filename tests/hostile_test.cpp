// End-to-end: hostile input against the physics-free stand-in, one table per
// kind of input. Every case states what the controller owes it: a run to the
// end with well-formed files, or one line on standard error and status 2
// with no file left behind. None may crash or hang.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/run_controller.h"
#include "tests/well_formed.h"

namespace fs = std::filesystem;

namespace {

// 800 passes: past the warm-up into the first speed average, at 0.5 m/s
constexpr int PASSES = 800;
const EnvList WALK = {{"HEXAPOD_SIM_STEPS", "800"}, {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};

EnvList with(EnvList env, const std::string &name, const std::string &value) {
  env.emplace_back(name, value);
  return env;
}

// the longest argument the kernel passes: 128 KiB with its zero byte
constexpr std::size_t LONGEST_ARGUMENT = 131071;

// what one run left behind
struct Leftovers {
  RunResult result;
  std::string trace, summary;
};

Leftovers run_in(const TempDir &dir, const std::string &argument, const EnvList &env = WALK,
           const std::string &file_part = "hexapod") {
  Leftovers run{run_controller(dir.path, {argument}, env), "", ""};
  run.trace = read_file(dir / ("Robot_" + file_part + ".m"));
  run.summary = read_file(dir / (file_part + ".txt"));
  return run;
}

// ---------------------------------------------------------------------------
// the argument: converted as atof converts it, never validated; every text
// runs to the end. Where two texts mean the same number for atof, their runs
// leave the same bytes.

struct ArgumentCase {
  const char *name;
  std::string argument;
  std::string same_as;  // an argument whose run must leave identical output, or ""
  std::string phase;    // what the phase line prints
  std::string thresh;   // "%f" of thresh
};

void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

class HostileArgument : public testing::TestWithParam<ArgumentCase> {};

// catches an argument validated, refused, or converted otherwise than atof does
TEST_P(HostileArgument, RunsAsAtofReadsIt) {
  const ArgumentCase &c = GetParam();
  TempDir dir;
  const Leftovers run = run_in(dir, c.argument);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(files_in(dir.path), (std::set<std::string>{"Robot_hexapod.m", "hexapod.txt"}));

  // the console and the parameter block carry the converted value
  const auto console = text_lines(run.result.out);
  ASSERT_GE(console.size(), 3u);
  EXPECT_EQ(console[0], "hexapod.txt");
  EXPECT_EQ(console[1], "Root epsilon: 1.490116e-06");
  EXPECT_EQ(console[2], "thresh = " + c.thresh);
  const auto summary = text_lines(run.summary);
  ASSERT_GE(summary.size(), 7u);
  EXPECT_EQ(summary[2], "phase  = " + c.phase);
  EXPECT_EQ(summary[5], "thresh = " + c.thresh);

  // one row per pass, every number in "%f" form, the footer with thresh;
  // the averages on the console and in the summary agree in number
  EXPECT_TRUE(trace_is_complete(run.trace, PASSES, c.thresh));
  std::vector<std::size_t> speeds;
  EXPECT_TRUE(summary_is_well_formed(run.summary, 1, &speeds));
  const std::size_t averages = lines_starting(run.result.out, "hexapod Average speed = ").size();
  EXPECT_EQ(speeds, std::vector<std::size_t>{averages});

  if (!c.same_as.empty()) {
    TempDir other;
    const Leftovers reference = run_in(other, c.same_as);
    EXPECT_EQ(run.result.out, reference.result.out);
    EXPECT_EQ(run.summary, reference.summary);
    EXPECT_EQ(run.trace, reference.trace);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HostileArgument,
    testing::Values(
        // no number at all: 0, and the lag stages divide by zero (nan columns)
        ArgumentCase{"empty", "", "0", "0.000000 (0.000000)", "1.000000"},
        ArgumentCase{"letters", "abc", "0", "0.000000 (0.000000)", "1.000000"},
        // atof reads NaN and the infinities; every derived parameter but the
        // phase is then nan, printed unsigned
        ArgumentCase{"nan", "nan", "", "nan (nan)", "nan"},
        ArgumentCase{"negative_nan", "-nan", "nan", "nan (nan)", "nan"},
        ArgumentCase{"inf", "inf", "", "inf (inf)", "nan"},
        ArgumentCase{"minus_inf", "-inf", "", "-inf (-inf)", "nan"},
        ArgumentCase{"overflow", "1e309", "inf", "inf (inf)", "nan"},
        // a hexadecimal float is a number to atof: 0x1p6 = 64
        ArgumentCase{"hexadecimal", "0x1p6", "64", "1.117011 (64.000000)", "0.848048"},
        // leading white space is skipped, trailing text ignored
        ArgumentCase{"leading_space", " 60", "60", "1.047198 (60.000000)", "0.866025"},
        ArgumentCase{"trailing_text", "60deg", "60", "1.047198 (60.000000)", "0.866025"},
        // no range is enforced: a negative lag makes the lag stages
        // unstable, 270 puts tan at its pole, past 270 the chain is unstable;
        // numbers grow and still print in full
        ArgumentCase{"minus_90", "-90", "", "-1.570796 (-90.000000)", "0.707107"},
        ArgumentCase{"deg270", "270", "", "4.712389 (270.000000)", "-0.707107"},
        ArgumentCase{"deg300", "300", "", "5.235988 (300.000000)", "-0.866025"},
        // the longest arguments the kernel passes (see OneMegabyteArgument)
        ArgumentCase{"longest_trailing_text", "60" + std::string(LONGEST_ARGUMENT - 2, 'x'),
                     "60", "1.047198 (60.000000)", "0.866025"},
        ArgumentCase{"longest_overflow", std::string(LONGEST_ARGUMENT, '9'), "inf",
                     "inf (inf)", "nan"},
        ArgumentCase{"longest_underflow",
                     "0." + std::string(LONGEST_ARGUMENT - 3, '0') + "1", "0",
                     "0.000000 (0.000000)", "1.000000"}),
    [](const testing::TestParamInfo<ArgumentCase> &p) { return std::string(p.param.name); });

// Linux refuses an argument of more than 128 KiB at execve (E2BIG): a 1 MB
// argument never reaches the controller, and nothing is created. The
// longest ones that do get through are in the table above.
// catches a moved kernel limit, so that the longest cases above are not the longest
TEST(HostileArgumentSize, OneMegabyteArgumentIsRefusedByTheKernel) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"60" + std::string(1 << 20, '0')}, WALK);
  EXPECT_EQ(r.start_errno, E2BIG) << r.start_failure;
  EXPECT_EQ(r.exit_status, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// ---------------------------------------------------------------------------
// the robot name: outside input that forms two file names. '/' and '\'
// become '_', anything else is kept byte for byte; the files land in the
// working folder and nowhere else, and the average lines carry the name as
// given.

struct NameCase {
  const char *name;
  std::string robot;
  std::string file_part;  // the name as it appears in both file names
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class HostileRobotName : public testing::TestWithParam<NameCase> {};

// catches a robot name that writes outside the folder, acts as a format, or is mangled
TEST_P(HostileRobotName, FilesLandInTheWorkingFolder) {
  const NameCase &c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "run");
  Leftovers run{run_controller(dir / "run", {"60"}, with(WALK, "HEXAPOD_SIM_ROBOT", c.robot)), "", ""};
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_EQ(files_in(dir.path), std::set<std::string>{"run"});
  EXPECT_EQ(files_in(dir / "run"),
            (std::set<std::string>{"Robot_" + c.file_part + ".m", c.file_part + ".txt"}));
  EXPECT_TRUE(starts_with(run.result.out, c.file_part + ".txt\nRoot epsilon: 1.490116e-06\n"));

  run.trace = read_file(dir / "run" / ("Robot_" + c.file_part + ".m"));
  run.summary = read_file(dir / "run" / (c.file_part + ".txt"));
  EXPECT_TRUE(trace_is_complete(run.trace, PASSES, "0.866025"));
  std::vector<std::size_t> speeds;
  EXPECT_TRUE(summary_is_well_formed(run.summary, 1, &speeds));
  const auto averages = lines_starting(run.result.out, c.robot + " Average speed = ");
  ASSERT_EQ(averages.size(), 1u);
  EXPECT_EQ(averages[0], c.robot + " Average speed = 0.500000");
  EXPECT_EQ(speeds, std::vector<std::size_t>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileRobotName,
    testing::Values(NameCase{"parent_folder", "../x", ".._x"},
                    NameCase{"both_separators", "a/b\\c", "a_b_c"},
                    NameCase{"absolute_path", "/etc/passwd", "_etc_passwd"},
                    // an empty name still makes two distinct files
                    NameCase{"empty", "", ""},
                    // conversions in the name are text, never directives
                    NameCase{"percent_signs", "100%s%n%d", "100%s%n%d"},
                    NameCase{"non_ascii", "ロボット-ü", "ロボット-ü"},
                    NameCase{"invalid_utf8", "\xff\xfe\x80", "\xff\xfe\x80"},
                    // "Robot_" + 247 + ".m" is 255 bytes, the longest file name
                    NameCase{"longest_that_fits", std::string(247, 'r'), std::string(247, 'r')}),
    [](const testing::TestParamInfo<NameCase> &p) { return std::string(p.param.name); });

// the names too long for a file, and a read-only folder, are among the
// files that cannot be opened in startup_test

// ---------------------------------------------------------------------------
// started with standard output or standard error closed: the first file the
// process opens would take the free descriptor, and console lines, the
// stand-in's messages or an error message would land inside that file. They
// go nowhere instead, and the files stay well-formed.

// catches console lines landing in a file that took descriptor 1
TEST(HostileStreams, ClosedStandardOutputNeverWritesIntoTheFiles) {
  TempDir dir;
  RunOptions options;
  options.closed = {1};
  // 300 s: more console text than one stream buffer holds, so that it is
  // written out during the run
  const RunResult r = run_controller_with(
      dir.path, {"60"}, {{"HEXAPOD_SIM_SECONDS", "300"}, {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}},
      options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(trace_is_complete(read_file(dir / "Robot_hexapod.m"), 18750, "0.866025"));
  EXPECT_TRUE(summary_is_well_formed(read_file(dir / "hexapod.txt"), 1));
}

// catches messages landing in a file that took descriptor 2
TEST(HostileStreams, ClosedStandardErrorNeverWritesIntoTheFiles) {
  // the stand-in's message at a signal
  {
    TempDir dir;
    RunOptions options;
    options.closed = {2};
    options.interrupt = {SIGTERM, 200};
    const RunResult r = run_controller_with(dir.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "100000000"}},
                                            options);
    EXPECT_EQ(r.exit_status, 0);
    const std::string script = read_file(dir / "Robot_hexapod.m");
    EXPECT_TRUE(trace_is_complete(script, trace_body(script).size(), "0.866025"));
    EXPECT_EQ(script.find("[sim]"), std::string::npos);
  }
  // the controller's message when the run summary cannot be opened
  {
    TempDir dir;
    fs::create_directory(dir / "hexapod.txt");
    RunOptions options;
    options.closed = {2};
    const RunResult r = run_controller_with(dir.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "0"}}, options);
    EXPECT_EQ(r.exit_status, 2);
    // the refused start writes nothing into the trace script, not even its header
    EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), "");
  }
}

// ---------------------------------------------------------------------------
// missing devices: reported once, and the run goes on

// set-points per pass: (device, value) in the order sent
using SetPoints = std::map<long, std::vector<std::pair<std::string, std::string>>>;
SetPoints set_points(const std::vector<Call> &calls) {
  SetPoints sent;
  for (const Call &c : calls)
    if (c.call == "wb_motor_set_position") sent[c.pass].emplace_back(c.device, c.value);
  return sent;
}

const char *const MOTORS[12] = {"hip_motor_r0",  "hip_motor_r1",  "hip_motor_r2",
                                "hip_motor_l0",  "hip_motor_l1",  "hip_motor_l2",
                                "knee_motor_r0", "knee_motor_r1", "knee_motor_r2",
                                "knee_motor_l0", "knee_motor_l1", "knee_motor_l2"};

// the whole robot, once, for comparison
class HostileDevices : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    whole_ = new Leftovers(run_in(*dir_, "60", with(WALK, "HEXAPOD_SIM_LOG", (*dir_ / "calls.csv").string())));
    whole_calls_ = new std::vector<Call>(call_log(read_file(*dir_ / "calls.csv")));
  }
  static void TearDownTestSuite() {
    delete whole_calls_;
    delete whole_;
    delete dir_;
  }
  static TempDir *dir_;
  static Leftovers *whole_;
  static std::vector<Call> *whole_calls_;
};
TempDir *HostileDevices::dir_;
Leftovers *HostileDevices::whole_;
std::vector<Call> *HostileDevices::whole_calls_;

// a missing motor: one line naming it, and its set-points still go out, with
// tag 0 (no device name in the log), the same values in the same place
// catches a missing motor that shifts, drops or changes other set-points or the files
TEST_P(HostileDevices, MissingMotorIsReportedAndCommanded) {
  const std::string motor = MOTORS[GetParam()];
  ASSERT_EQ(whole_->result.exit_status, 0);
  TempDir dir;
  EnvList env = with(WALK, "HEXAPOD_SIM_REMOVE", motor);
  env.emplace_back("HEXAPOD_SIM_LOG", (dir / "calls.csv").string());
  const Leftovers run = run_in(dir, "60", env);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;

  // the console of the whole robot with one line more, after the file name
  std::string expected = whole_->result.out;
  expected.insert(expected.find('\n') + 1, "could not find motor: " + motor + "\n");
  EXPECT_EQ(run.result.out, expected);
  EXPECT_EQ(run.trace, whole_->trace);
  EXPECT_EQ(run.summary, whole_->summary);
  EXPECT_TRUE(trace_is_complete(run.trace, PASSES, "0.866025"));

  const SetPoints whole = set_points(*whole_calls_);
  const SetPoints sent = set_points(call_log(read_file(dir / "calls.csv")));
  ASSERT_EQ(sent.size(), whole.size());
  ASSERT_FALSE(sent.empty());
  for (const auto &[pass, points] : whole) {
    ASSERT_EQ(sent.count(pass), 1u) << "pass " << pass;
    const auto &got = sent.at(pass);
    ASSERT_EQ(got.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(got[i].second, points[i].second) << "pass " << pass;
      EXPECT_EQ(got[i].first, points[i].first == motor ? "" : points[i].first) << "pass " << pass;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Motors, HostileDevices, testing::Range(0, 12),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(MOTORS[p.param]);
                         });

// no GPS: one line after the motor lines, the GPS is neither enabled nor
// read, no average is taken; everything else runs as usual
// catches a missing GPS that is still enabled or read
TEST(HostileGps, MissingGpsIsReportedAndNeverRead) {
  TempDir dir;
  EnvList env = with(WALK, "HEXAPOD_SIM_REMOVE", "gps");
  env.emplace_back("HEXAPOD_SIM_LOG", (dir / "calls.csv").string());
  const Leftovers run = run_in(dir, "60", env);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_TRUE(starts_with(run.result.out,
                          "hexapod.txt\ncould not find gps: gps\nRoot epsilon: 1.490116e-06\n"
                          "thresh = 0.866025\n"));
  EXPECT_TRUE(lines_starting(run.result.out, "hexapod Average").empty());
  for (const Call &c : call_log(read_file(dir / "calls.csv")))
    EXPECT_NE(c.call.rfind("wb_gps_", 0), 0u) << c.call << " in pass " << c.pass;
  EXPECT_TRUE(trace_is_complete(run.trace, PASSES, "0.866025"));
  std::vector<std::size_t> speeds;
  EXPECT_TRUE(summary_is_well_formed(run.summary, 1, &speeds));
  EXPECT_EQ(speeds, std::vector<std::size_t>{0});
}

}  // namespace
