// End-to-end: long runs on the physics-free stand-in. Memory stays flat from
// the first rows to the last, every pass leaves one trace row, and nothing
// leaks: LeakSanitizer checks the sanitizer build's run at exit, valgrind the
// plain build's. Ten simulated minutes by default; HEXAPOD_LONG_RUN_SECONDS
// sets another length (make soak: two hours).
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_controller.h"
#include "tests/well_formed.h"

namespace fs = std::filesystem;

namespace {

double long_run_seconds() {
  const char *text = std::getenv("HEXAPOD_LONG_RUN_SECONDS");
  return text && *text ? std::strtod(text, nullptr) : 600.0;
}

long long passes_of(double seconds) { return std::llround(seconds / 0.016); }

// resident memory now and at its peak, KiB, from /proc/<pid>/status
struct Memory {
  long rss_kib = -1;
  long hwm_kib = -1;
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (starts_with(line, "VmRSS:")) m.rss_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (starts_with(line, "VmHWM:")) m.hwm_kib = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return m;
}

// the last bytes of a file ("" while it is empty or missing)
std::string file_tail(const fs::path &path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const std::streamoff size = in.tellg();
  if (size <= 0) return "";
  const std::streamoff from = size > static_cast<std::streamoff>(bytes)
                                  ? size - static_cast<std::streamoff>(bytes)
                                  : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return tail;
}

// the footer's last line has been written
bool ends_with_footer(const std::string &tail) {
  const std::string last = "ylabel('RR and RR_l');\n";
  return tail.size() >= last.size() && tail.compare(tail.size() - last.size(), last.size(), last) == 0;
}

#ifdef HEXAPOD_TESTS_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// growth allowed: a few pages of stream and allocator bookkeeping in the
// plain build; the sanitizer's allocator moves by a few hundred KiB for a
// while before it settles. A leak of 16 bytes a pass is 300 KiB over the
// second half of ten minutes, and more under the sanitizer's red zones.
constexpr long GROWTH_ALLOWED_KIB = SANITIZED ? 1024 : 256;

// catches memory that grows with the passes, or a row lost over a long run
TEST(LongRun, MemoryStaysFlatAndEveryPassLeavesARow) {
  const double seconds = long_run_seconds();
  const long long passes = passes_of(seconds);
  TempDir dir;
  const fs::path trace = dir / "Robot_hexapod.m";

  // samples while the loop runs: from the first buffer of rows the trace
  // stream writes out to the last poll before the footer reaches the file
  // (the shut-down, and the sanitizer's leak check at exit, come after)
  std::vector<Memory> samples;
  RunOptions options;
  options.watch_ms = 2;
  options.watch = [&](pid_t pid) {
    const std::string tail = file_tail(trace, 64);
    if (tail.empty()) return true;
    if (ends_with_footer(tail)) return false;
    const Memory m = memory_of(pid);
    if (m.rss_kib > 0) samples.push_back(m);
    return true;
  };
  EnvList env = {{"HEXAPOD_SIM_SECONDS", std::to_string(seconds)},
                 {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};
  // the sanitizer build's controller checks for leaks at exit: a leak is
  // a report on standard error and exit status 23. Its quarantine of freed
  // blocks (256 MB by default) would otherwise grow all run long.
  if (SANITIZED) env.emplace_back("ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=1");
  const RunResult r = run_controller_with(dir.path, {"60"}, env, options);
  ASSERT_EQ(r.exit_status, 0) << r.err.substr(0, 4000);
  EXPECT_EQ(r.err, "");

  // one row per pass, the footer; one average per 101 walking passes
  EXPECT_TRUE(trace_is_complete(read_file(trace), static_cast<std::size_t>(passes), "0.866025"));
  std::vector<std::size_t> speeds;
  EXPECT_TRUE(summary_is_well_formed(read_file(dir / "hexapod.txt"), 1, &speeds));
  std::size_t averages = 0;
  for (const std::string &line : text_lines(r.out)) {
    if (!starts_with(line, "hexapod Average speed = ")) continue;
    EXPECT_EQ(line, "hexapod Average speed = 0.500000");
    ++averages;
  }
  EXPECT_EQ(speeds, std::vector<std::size_t>{averages});
  EXPECT_GE(static_cast<long long>(averages), (passes - 700) / 101);

  // flat: no growth over the second half of the run, when every allocator
  // has long reached its working size; in the plain build none from the
  // first rows on either (the sanitizer's allocator warms up for a few
  // hundred thousand allocations of the stand-in's call-log strings)
  ASSERT_GE(samples.size(), 3u) << "the run ended before memory could be sampled three times";
  const Memory &start = samples.front();
  const Memory &middle = samples[samples.size() / 2];
  const Memory &end = samples.back();
  std::printf("[long run] %.0f simulated s, %lld passes%s: VmRSS %ld -> %ld -> %ld KiB, VmHWM %ld "
              "-> %ld -> %ld KiB (start, middle, end of %zu samples)\n",
              seconds, passes, SANITIZED ? " (sanitizer build)" : "", start.rss_kib,
              middle.rss_kib, end.rss_kib, start.hwm_kib, middle.hwm_kib, end.hwm_kib,
              samples.size());
  RecordProperty("vm_hwm_start_kib", std::to_string(start.hwm_kib));
  RecordProperty("vm_hwm_end_kib", std::to_string(end.hwm_kib));
  EXPECT_LE(end.hwm_kib - middle.hwm_kib, GROWTH_ALLOWED_KIB);
  if (!SANITIZED) {
    EXPECT_LE(end.hwm_kib - start.hwm_kib, GROWTH_ALLOWED_KIB);
  }
}

// catches a leak, or an invalid read or write that the plain build hides
TEST(LongRun, NoLeakOrMemoryErrorUnderValgrind) {
  if (SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitizer build (LeakSanitizer checks it)";
  if (std::system("valgrind --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "valgrind is not installed";
  const double seconds = long_run_seconds();
  TempDir dir;
  TempDir logs;
  const fs::path log = logs / "valgrind.log";
  RunOptions options;
  options.wrapper = {"valgrind",
                     "--leak-check=full",
                     "--show-leak-kinds=definite,indirect,possible",
                     "--errors-for-leak-kinds=definite,indirect,possible",
                     "--error-exitcode=99",
                     "--log-file=" + log.string()};
  const RunResult r = run_controller_with(
      dir.path, {"60"}, {{"HEXAPOD_SIM_SECONDS", std::to_string(seconds)}}, options);
  const std::string report = read_file(log);
  EXPECT_EQ(r.exit_status, 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  EXPECT_TRUE(trace_is_complete(read_file(dir / "Robot_hexapod.m"),
                                static_cast<std::size_t>(passes_of(seconds)), "0.866025"));
  for (const char *figure : {"in use at exit:", "total heap usage:"}) {
    const auto at = report.find(figure);
    if (at != std::string::npos)
      std::printf("[valgrind] %.0f simulated s, %s\n", seconds,
                  report.substr(at, report.find('\n', at) - at).c_str());
  }
}

}  // namespace
