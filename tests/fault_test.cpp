// End-to-end: runs ended from outside. SIGTERM and SIGINT, the simulator's
// way of ending a controller, arrive at seeded random passes: the controller
// shuts down in order, both files are complete, status 0. SIGKILL leaves what
// had been written: a trace script without its footer, and the summary lines
// of earlier runs untouched.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/run_controller.h"
#include "tests/well_formed.h"

namespace fs = std::filesystem;

namespace {

// runs until a signal ends it
const EnvList ENDLESS = {{"HEXAPOD_SIM_STEPS", "100000000"},
                         {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};
// the seed of the random passes; a failure names the pass and the signal
constexpr unsigned SIGNAL_SEED = 20261221;

EnvList with(EnvList env, const std::string &name, const std::string &value) {
  env.emplace_back(name, value);
  return env;
}

// the pass the stand-in has reached, as far as its call log shows: the
// pass column of the log's last complete line (0 while there is none)
long logged_pass(const fs::path &log) {
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) return 0;
  const std::streamoff from = std::max<std::streamoff>(0, size - 512);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  const auto end = tail.rfind('\n');
  if (end == std::string::npos || end == 0) return 0;
  const auto start = tail.rfind('\n', end - 1);
  if (start == std::string::npos) return 0;
  return std::strtol(tail.c_str() + start + 1, nullptr, 10);
}

// the passes the stand-in ran (its wb_robot_step rows that returned 0), and
// whether the run ended as a simulator ends one: a step returning -1, then
// only wb_robot_cleanup
struct LoggedRun {
  long passes = 0;
  bool ended_in_order = false;
};

LoggedRun read_log(const std::string &csv) {
  LoggedRun run;
  const auto lines = text_lines(csv);
  std::size_t ended = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find(",wb_robot_step,,16;0") != std::string::npos) ++run.passes;
    if (lines[i].find(",wb_robot_step,,16;-1") != std::string::npos && ended == 0) ended = i;
  }
  run.ended_in_order = ended != 0 && ended + 2 == lines.size() &&
                       lines.back().find(",wb_robot_cleanup,") != std::string::npos;
  return run;
}

// catches a signal at an unlucky pass that leaves a file unfinished or a status not 0
TEST(Signals, TermAndIntAtRandomPassesLeaveCompleteFiles) {
  std::mt19937 random(SIGNAL_SEED);
  std::uniform_int_distribution<long> passes(1, 3000);
  for (int trial = 0; trial < 8; ++trial) {
    const int signal = trial % 2 == 0 ? SIGTERM : SIGINT;
    const long at = passes(random);
    SCOPED_TRACE((signal == SIGTERM ? "SIGTERM" : "SIGINT") + std::string(" at pass ") +
                 std::to_string(at));
    TempDir dir;
    TempDir logs;
    const fs::path log = logs / "calls.csv";
    RunOptions options;
    options.watch_ms = 1;
    options.watch = [&](pid_t pid) {
      if (logged_pass(log) < at) return true;
      kill(pid, signal);
      return false;
    };
    const RunResult r =
        run_controller_with(dir.path, {"60"}, with(ENDLESS, "HEXAPOD_SIM_LOG", log.string()), options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "[sim] stopped by signal: ending the run\n");

    // the next step returned -1 and the controller closed its files in order
    const LoggedRun logged = read_log(read_file(log));
    EXPECT_TRUE(logged.ended_in_order);
    EXPECT_GE(logged.passes, at);
    std::printf("[signal] %s once the log showed pass %ld: the run ended after pass %ld\n",
                signal == SIGTERM ? "SIGTERM" : "SIGINT", at, logged.passes);
    EXPECT_TRUE(trace_is_complete(read_file(dir / "Robot_hexapod.m"),
                                  static_cast<std::size_t>(logged.passes), "0.866025"));
    std::vector<std::size_t> speeds;
    EXPECT_TRUE(summary_is_well_formed(read_file(dir / "hexapod.txt"), 1, &speeds));
    std::size_t averages = 0;
    for (const std::string &line : text_lines(r.out))
      if (line == "hexapod Average speed = 0.500000") ++averages;
    EXPECT_EQ(speeds, std::vector<std::size_t>{averages});
  }
}

// a row cut short by the kill: the start of "%f %f ... %f"
bool is_row_prefix(const std::string_view line) {
  if (std::count(line.begin(), line.end(), ' ') >= 13) return false;
  return line.find_first_not_of("0123456789.- naif") == std::string_view::npos;
}

// catches a run that damages earlier runs' summary lines before it is killed
TEST(Signals, KillLeavesTraceWithoutFooterAndEarlierSummaryIntact) {
  TempDir dir;
  // an earlier run of the same robot: one block and two averages
  const RunResult first = run_controller(
      dir.path, {"60"}, {{"HEXAPOD_SIM_SECONDS", "14"}, {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string earlier = read_file(dir / "hexapod.txt");
  std::vector<std::size_t> speeds;
  ASSERT_TRUE(summary_is_well_formed(earlier, 1, &speeds));
  ASSERT_EQ(speeds, std::vector<std::size_t>{2});

  // a second run, killed once its trace script holds some 64 KiB of rows
  // (the earlier script, replaced by every run, goes first, so that its
  // size cannot be taken for the new one's)
  const fs::path trace = dir / "Robot_hexapod.m";
  fs::remove(trace);
  RunOptions options;
  options.watch = [&](pid_t pid) {
    std::error_code ignored;
    if (fs::file_size(trace, ignored) < 65536 || ignored) return true;
    kill(pid, SIGKILL);
    return false;
  };
  const RunResult killed = run_controller_with(dir.path, {"90"}, ENDLESS, options);
  EXPECT_EQ(killed.exit_status, 128 + SIGKILL);

  // the header and whole rows, perhaps a row cut short, and no footer
  const std::string script = read_file(trace);
  ASSERT_TRUE(starts_with(script, EXPECTED_HEADER));
  EXPECT_EQ(script.find("\n];\n"), std::string::npos);
  const auto body = trace_body(script);
  ASSERT_GE(body.size(), 100u);
  for (std::size_t i = 0; i + 1 < body.size(); ++i)
    ASSERT_TRUE(is_trace_row(body[i])) << "row " << i + 1 << ": " << body[i];
  EXPECT_TRUE(is_trace_row(body.back()) || is_row_prefix(body.back())) << body.back();

  // the earlier run's lines are as they were; the killed run's block was
  // still in its stream buffer, so at most the start of it follows
  const std::string summary = read_file(dir / "hexapod.txt");
  ASSERT_TRUE(starts_with(summary, earlier));
  const std::string block_90 =
      "----------------------------------------\nomega  = 3.141593\n"
      "phase  = 1.570796 (90.000000)\ntau    = 0.183776\nk      = 1.154701\n"
      "thresh = 0.707107\n\n";
  const std::string added = summary.substr(earlier.size());
  EXPECT_TRUE(starts_with(block_90, added) || starts_with(added, block_90)) << added;
}

}  // namespace
