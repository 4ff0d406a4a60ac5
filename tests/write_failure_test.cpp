// End-to-end: writes that fail. With the trace script, the run summary or
// the console on a full device, the controller says so in one line per file,
// drives the robot exactly as a clean run does until the simulator ends the
// run, leaves the other files exactly as a clean run leaves them, and exits
// with status 3. A console that goes away (a pipe without reader) is such a
// failure too, not the end of the process.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/checked.h"
#include "output/format.h"
#include "tests/run_controller.h"
#include "tests/well_formed.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *TRACE = "Robot_hexapod.m";
constexpr const char *SUMMARY = "hexapod.txt";
constexpr const char *CONSOLE = "standard output";

std::string cannot_write(const std::string &file, int error) {
  return format_string(CANNOT_WRITE_FORMAT, {file, std::strerror(error)});
}

// standard output on /dev/full, or a pipe whose only reader is gone before
// the controller starts (the FIFO's read-write end, closed once the write
// end is open; the FIFO's name is removed again)
const std::vector<std::string> CONSOLE_ON_DEV_FULL = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
const std::vector<std::string> CONSOLE_WITHOUT_READER = {
    "bash", "-c",
    "mkfifo .console && exec 3<>.console 4>.console 3<&- && rm .console && "
    "exec \"$0\" \"$@\" >&4 4>&-"};

// everything one run leaves: its result, both files and its call log
struct Leftovers {
  RunResult result;
  std::string trace, summary, calls;
};

Leftovers run_once(const fs::path &folder, int passes, const std::vector<std::string> &wrapper = {}) {
  TempDir logs;
  RunOptions options;
  options.wrapper = wrapper;
  Leftovers run;
  run.result = run_controller_with(folder, {"60"},
                                   {{"HEXAPOD_SIM_STEPS", std::to_string(passes)},
                                    {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"},
                                    {"HEXAPOD_SIM_LOG", (logs / "calls.csv").string()}},
                                   options);
  std::error_code ignored;
  if (fs::is_regular_file(folder / TRACE, ignored)) run.trace = read_file(folder / TRACE);
  if (fs::is_regular_file(folder / SUMMARY, ignored)) run.summary = read_file(folder / SUMMARY);
  run.calls = read_file(logs / "calls.csv");
  return run;
}

struct BrokenCase {
  const char *name;
  const char *broken;  // TRACE, SUMMARY or CONSOLE, on /dev/full
  int passes;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class BrokenFile : public testing::TestWithParam<BrokenCase> {};

// catches an unchecked write, flush or close (status 0, nothing said), a
// failure reported per row, and a run that stops driving the robot or
// changes the other files once one of them fails
TEST_P(BrokenFile, OneLineAndStatusThree) {
  const BrokenCase &c = GetParam();
  TempDir clean_dir;
  const Leftovers clean = run_once(clean_dir.path, c.passes);
  ASSERT_EQ(clean.result.exit_status, 0) << clean.result.err;

  TempDir dir;
  const std::string broken = c.broken;
  if (broken != CONSOLE) fs::create_symlink("/dev/full", dir / broken);
  const Leftovers run = run_once(dir.path, c.passes, broken == CONSOLE ? CONSOLE_ON_DEV_FULL
                                                                  : std::vector<std::string>{});
  EXPECT_EQ(run.result.start_failure, "");
  EXPECT_EQ(run.result.exit_status, EXIT_CANNOT_WRITE);
  EXPECT_EQ(run.result.err, cannot_write(broken, ENOSPC));
  // the robot was driven call for call as in the clean run, to its end
  EXPECT_EQ(run.calls, clean.calls);
  if (broken != TRACE) {
    EXPECT_EQ(run.trace, clean.trace);
  }
  if (broken != SUMMARY) {
    EXPECT_EQ(run.summary, clean.summary);
  }
  if (broken != CONSOLE) {
    EXPECT_EQ(run.result.out, clean.result.out);
  }
}

// a 64 KiB buffer fills in some 540 rows: a run of 3 passes meets its full
// device only when the trace script is flushed and closed at the end;
// 20,000 passes fill the console's own buffer long before
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFile,
    testing::Values(BrokenCase{"TraceMidRun", TRACE, 3750}, BrokenCase{"TraceAtClose", TRACE, 3},
                    BrokenCase{"SummaryFromTheFirstBlock", SUMMARY, 800},
                    BrokenCase{"ConsoleMidRun", CONSOLE, 20000},
                    BrokenCase{"ConsoleAtClose", CONSOLE, 800}),
    [](const testing::TestParamInfo<BrokenCase> &p) { return std::string(p.param.name); });

// a 64 KiB tmpfs mounted on a folder of the test's own, unmounted after
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  std::string why_not;
  SmallDisk() {
    if (geteuid() != 0) {
      why_not = "mounting a 64 KiB tmpfs needs root; this test runs as uid " +
                std::to_string(geteuid());
      return;
    }
    mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) why_not = std::string("cannot mount a 64 KiB tmpfs: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// catches the full disk that left a trace cut mid-row, an empty summary and
// status 0 with nothing said: now the trace's failure is named, the summary's
// small records fit and are whole, the robot walks to the end
TEST(FullDisk, SixtySecondRunOnA64KiBTmpfs) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  TempDir clean_dir;
  const Leftovers clean = run_once(clean_dir.path, 3750);
  ASSERT_EQ(clean.result.exit_status, 0) << clean.result.err;

  const Leftovers run = run_once(disk.dir.path, 3750);
  EXPECT_EQ(run.result.exit_status, EXIT_CANNOT_WRITE);
  EXPECT_EQ(run.result.err, cannot_write(TRACE, ENOSPC));
  EXPECT_EQ(run.calls, clean.calls);
  EXPECT_EQ(run.result.out, clean.result.out);
  EXPECT_EQ(run.summary, clean.summary);
  // what reached the disk is the clean trace's beginning
  ASSERT_GT(run.trace.size(), 0u);
  EXPECT_EQ(run.trace, clean.trace.substr(0, run.trace.size()));
}

// catches SIGPIPE ending the process at its first console write, the trace
// without its footer: the run goes on, complete, and says why it failed
TEST(ConsoleWithoutReader, RunGoesOnToItsEndAndExitsThree) {
  TempDir clean_dir;
  const Leftovers clean = run_once(clean_dir.path, 800);
  ASSERT_EQ(clean.result.exit_status, 0) << clean.result.err;
  TempDir dir;
  const Leftovers run = run_once(dir.path, 800, CONSOLE_WITHOUT_READER);
  EXPECT_EQ(run.result.exit_status, EXIT_CANNOT_WRITE);
  EXPECT_EQ(run.result.err, cannot_write(CONSOLE, EPIPE));
  EXPECT_EQ(run.calls, clean.calls);
  EXPECT_EQ(run.trace, clean.trace);
  EXPECT_EQ(run.summary, clean.summary);
}

}  // namespace
