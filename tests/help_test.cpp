// End-to-end: -h and --help print the usage and where the stand-in reads
// its settings, and touch nothing; every other argument is a phase lag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_controller.h"

namespace fs = std::filesystem;

namespace {

const std::string HELP_TEXT =
    "usage: hexapod_controller PHASE_LAG_DEGREES\n"
    "the stand-in simulator is configured by HEXAPOD_SIM_* environment variables (see README.md)\n";

// a call log asked for: a help that connected to the simulator would make it
const EnvList WITH_CALL_LOG = {{"HEXAPOD_SIM_STEPS", "0"}, {"HEXAPOD_SIM_LOG", "calls.csv"}};

class Help : public testing::TestWithParam<const char *> {};

// catches help that runs a simulation as phase 0: the robot's trace script
// from an earlier run overwritten, a run summary or call log created
TEST_P(Help, PrintsUsageAndLeavesTheFolderAsItWas) {
  TempDir dir;
  write_file(dir / "Robot_hexapod.m", "earlier run\n");
  const RunResult r = run_controller(dir.path, {GetParam()}, WITH_CALL_LOG);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, HELP_TEXT);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Robot_hexapod.m"});
  EXPECT_EQ(read_file(dir / "Robot_hexapod.m"), "earlier run\n");
}

INSTANTIATE_TEST_SUITE_P(Flags, Help, testing::Values("-h", "--help"),
                         [](const testing::TestParamInfo<const char *> &p) {
                           return std::string(p.index == 0 ? "short" : "long");
                         });

// catches a help text lost without a word: standard output that cannot be
// written gives the console failure's line and status 3
TEST(HelpErrors, UnwritableStandardOutputIsReported) {
  TempDir dir;
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
  const RunResult r = run_controller_with(dir.path, {"--help"}, WITH_CALL_LOG, options);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "hexapod_controller: cannot write standard output: No space left on device\n");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

struct NotHelpCase {
  const char *name;
  std::vector<std::string> args;
  const char *phase_line;  // of the run summary
};

void PrintTo(const NotHelpCase &c, std::ostream *os) { *os << c.name; }

class NotHelp : public testing::TestWithParam<NotHelpCase> {};

// catches a help test that matches prefixes, ignores case or looks past the
// first argument: these are phase lags as atof reads them, and start a run
TEST_P(NotHelp, RunsAsAPhaseLag) {
  const NotHelpCase &c = GetParam();
  TempDir dir;
  const RunResult r = run_controller(dir.path, c.args, WITH_CALL_LOG);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("hexapod.txt\n", 0), 0u) << r.out;
  EXPECT_TRUE(fs::exists(dir / "calls.csv"));
  EXPECT_NE(read_file(dir / "hexapod.txt").find(c.phase_line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, NotHelp,
    testing::Values(NotHelpCase{"single_dash_help", {"-help"}, "phase  = 0.000000 (0.000000)"},
                    NotHelpCase{"upper_case", {"--HELP"}, "phase  = 0.000000 (0.000000)"},
                    NotHelpCase{"trailing_space", {"-h "}, "phase  = 0.000000 (0.000000)"},
                    NotHelpCase{"with_value", {"--help=1"}, "phase  = 0.000000 (0.000000)"},
                    NotHelpCase{"help_second", {"60", "--help"}, "phase  = 1.047198 (60.000000)"}),
    [](const testing::TestParamInfo<NotHelpCase> &p) { return std::string(p.param.name); });

}  // namespace
