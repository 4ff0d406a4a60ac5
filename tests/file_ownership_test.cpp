// End-to-end: a run owns its files or leaves them intact. A second run of a
// robot name whose trace script is being written is refused before it
// changes anything (a trace sent to a device is nobody's to refuse); two
// runs appending to one summary never splice lines; a run ended at any
// instant (SIGKILL, SIGHUP, SIGQUIT, a console that goes away) leaves only
// whole summary lines, and the next run starts on a line of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "output/checked.h"
#include "output/format.h"
#include "tests/run_controller.h"
#include "tests/well_formed.h"

namespace fs = std::filesystem;

namespace {

// runs until a signal ends it
const EnvList ENDLESS = {{"HEXAPOD_SIM_STEPS", "100000000"},
                         {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};
const EnvList NO_PASSES = {{"HEXAPOD_SIM_STEPS", "0"}};
// the seed of the random instants; a failure names the instant
constexpr unsigned SEED = 20261221;

std::uintmax_t size_of(const fs::path &path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// catches a second run that truncates the first run's trace script and
// appends to its summary (both then corrupt, both runs status 0)
TEST(SharedFolder, SecondRunOfANameInUseIsRefusedAndChangesNothing) {
  TempDir dir;
  const fs::path trace = dir / "Robot_hexapod.m";
  RunResult second;
  std::string summary_before;
  RunOptions options;
  options.watch = [&](pid_t pid) {
    // the first run is writing rows: start the second, then end the first
    if (size_of(trace) < 2 * TRACE_BUFFER_SIZE) return true;
    summary_before = read_file(dir / "hexapod.txt");
    second = run_controller(dir.path, {"90"}, NO_PASSES);
    kill(pid, SIGTERM);
    return false;
  };
  const RunResult first = run_controller_with(dir.path, {"60"}, ENDLESS, options);

  EXPECT_EQ(second.exit_status, 2);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, format_string(IN_USE_FORMAT, {"Robot_hexapod.m"}));

  // the first run's files are whole and only its own
  EXPECT_EQ(first.exit_status, 0) << first.err;
  const std::string script = read_file(trace);
  const auto rows = trace_body(script).size();
  ASSERT_GT(rows, 1000u);
  EXPECT_TRUE(trace_is_complete(script, rows, "0.866025"));
  const std::string summary = read_file(dir / "hexapod.txt");
  EXPECT_TRUE(starts_with(summary, summary_before));
  EXPECT_TRUE(summary_is_well_formed(summary, 1));
}

// catches a lock taken on a device: every run whose trace goes to
// /dev/null would then refuse every other one on the machine
TEST(SharedFolder, TracesSentToOneDeviceAreNotARunInUse) {
  TempDir dir_a, dir_b;
  fs::create_symlink("/dev/null", dir_a / "Robot_hexapod.m");
  fs::create_symlink("/dev/null", dir_b / "Robot_hexapod.m");
  RunResult b;
  RunOptions options;
  options.watch = [&](pid_t) {
    b = run_controller(dir_b.path, {"90"}, {{"HEXAPOD_SIM_STEPS", "3"}});
    return false;
  };
  const RunResult a =
      run_controller_with(dir_a.path, {"60"}, {{"HEXAPOD_SIM_STEPS", "40000"}}, options);
  EXPECT_EQ(a.exit_status, 0) << a.err;
  EXPECT_EQ(b.exit_status, 0) << b.err;
}

// catches summary records that two writers splice mid-line: two robots
// whose summaries are one file (b.txt a link to a.txt) append to it at once
TEST(SharedSummary, ConcurrentRunsNeverSpliceLines) {
  TempDir dir;
  fs::create_symlink("a.txt", dir / "b.txt");
  const auto walk = [](const char *robot) {
    return EnvList{{"HEXAPOD_SIM_ROBOT", robot},
                   {"HEXAPOD_SIM_STEPS", "40000"},
                   {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};
  };
  RunResult b;
  RunOptions options;
  options.watch = [&](pid_t) {
    b = run_controller(dir.path, {"90"}, walk("b"));
    return false;
  };
  const RunResult a = run_controller_with(dir.path, {"60"}, walk("a"), options);
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  std::vector<std::size_t> speeds;
  ASSERT_TRUE(summary_is_well_formed(read_file(dir / "a.txt"), 2, &speeds));
  // (40000 - 625) / 101 averages per run, wherever the other's block fell
  EXPECT_EQ(speeds[0] + speeds[1], 2u * 389u);
}

// how a run is ended from outside
struct EndCase {
  const char *name;
  int signal;  // 0: the console is a pipe whose reader leaves
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndedRun : public testing::TestWithParam<EndCase> {};

// catches summary lines cut where a stream buffer happened to end (the next
// run then glued its separator onto " t = 7807.5"), and a trace stream on a
// small buffer: a killed run's trace holds whole 64 KiB blocks only
TEST_P(EndedRun, SummaryLinesStayWhole) {
  const EndCase &c = GetParam();
  TempDir dir;
  const fs::path summary = dir / "hexapod.txt";
  // an earlier run: one block and two averages
  const RunResult earlier = run_controller(
      dir.path, {"60"}, {{"HEXAPOD_SIM_SECONDS", "14"}, {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}});
  ASSERT_EQ(earlier.exit_status, 0) << earlier.err;
  const std::string before = read_file(summary);

  std::mt19937 random(SEED + static_cast<unsigned>(c.signal));
  RunResult ended;
  if (c.signal != 0) {
    // ended once the summary has grown by a random amount, past the 4 KiB
    // a stream buffer holds
    const std::uintmax_t at = before.size() + std::uniform_int_distribution<std::uintmax_t>(
                                                  4097, 12000)(random);
    SCOPED_TRACE(std::string(c.name) + " once the summary holds " + std::to_string(at) + " bytes");
    RunOptions options;
    options.watch_ms = 1;
    options.watch = [&](pid_t pid) {
      if (size_of(summary) < at) return true;
      kill(pid, c.signal);
      return false;
    };
    ended = run_controller_with(dir.path, {"90"}, ENDLESS, options);
    EXPECT_TRUE(ended.exit_status == 128 + c.signal || ended.exit_status == 0)
        << ended.exit_status;
    if (ended.exit_status == 128 + c.signal) {
      EXPECT_EQ(size_of(dir / "Robot_hexapod.m") % TRACE_BUFFER_SIZE, 0u);
    }
  } else {
    // the reader leaves after a random share of some 13 KB of console
    const int bytes = std::uniform_int_distribution<int>(1, 4096)(random);
    SCOPED_TRACE("the console's reader leaves after " + std::to_string(bytes) + " bytes");
    RunOptions options;
    options.wrapper = {"bash", "-c",
                       "set -o pipefail; \"$0\" \"$@\" | head -c " + std::to_string(bytes) +
                           " >/dev/null"};
    ended = run_controller_with(dir.path, {"90"},
                                {{"HEXAPOD_SIM_STEPS", "40000"},
                                 {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}},
                                options);
    EXPECT_EQ(ended.exit_status, EXIT_CANNOT_WRITE);
    EXPECT_EQ(ended.err, format_string(CANNOT_WRITE_FORMAT, {"standard output", "Broken pipe"}));
    EXPECT_TRUE(trace_is_complete(read_file(dir / "Robot_hexapod.m"), 40000, "0.707107"));
  }

  // the next run's block follows on a line of its own
  ASSERT_EQ(run_controller(dir.path, {"120"}, NO_PASSES).exit_status, 0);
  const std::string after = read_file(summary);
  EXPECT_TRUE(starts_with(after, before));
  std::vector<std::size_t> speeds;
  EXPECT_TRUE(summary_is_well_formed(after, 3, &speeds));
  if (speeds.size() == 3) {
    EXPECT_GT(speeds[1], 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedRun,
                         testing::Values(EndCase{"Kill", SIGKILL}, EndCase{"Hangup", SIGHUP},
                                         EndCase{"Quit", SIGQUIT},
                                         EndCase{"ConsoleReaderLeaves", 0}),
                         [](const testing::TestParamInfo<EndCase> &p) {
                           return std::string(p.param.name);
                         });

// catches a block glued onto a line an older controller (or a full disk)
// left unfinished: the line is ended first, nothing before it changes
TEST(SummaryLeftInsideALine, LineIsEndedBeforeTheNextBlock) {
  TempDir dir;
  ASSERT_EQ(run_controller(dir.path, {"60"}, NO_PASSES).exit_status, 0);
  const std::string cut = read_file(dir / "hexapod.txt") + " t = 7807.5";
  write_file(dir / "hexapod.txt", cut);
  ASSERT_EQ(run_controller(dir.path, {"90"}, NO_PASSES).exit_status, 0);
  const std::string after = read_file(dir / "hexapod.txt");
  ASSERT_TRUE(starts_with(after, cut + "\n" + std::string(40, '-') + "\n")) << after;
  EXPECT_EQ(text_lines(after).size(), 7u + 1u + 7u);
}

}  // namespace
