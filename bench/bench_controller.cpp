// A whole controller pass without physics (integration, the loop's answer to
// FLAG, signals, trace row, set-points, speed), in steady state after the
// 10 s warm-up: hexapod_controller's own pass and, beside it, the pass
// written the usual way with Boost.Odeint's controlled dopri5 and fprintf.
// Trace rows and the run summary go to /dev/null through ordinary buffered
// streams, or for the shipped pass also to real files in a temporary
// folder; the console lines are sent to /dev/null while a benchmark runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/interleave.h"
#include "bench/pass.h"

namespace {

using bench::CONTROL_PERIOD_SECONDS;

template <class Pass>
void BM_ControllerPass(benchmark::State &state) {
  const bench::QuietStdout quiet;
  Pass pass(double(state.range(0)));
  bench::FakeGps gps;
  for (int i = 0; i < bench::WARM_UP_PASSES; ++i) pass.run(gps.read());
  for (auto _ : state) {
    pass.run(gps.read());
    benchmark::DoNotOptimize(pass.set_points);
  }
  // simulated seconds per second of run time: the multiple of real time
  state.counters["sim_s_per_s"] =
      benchmark::Counter(CONTROL_PERIOD_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// a folder of its own under TMPDIR (else /tmp) holding the run's two files,
// removed with them
struct RunFolder {
  std::string path;
  std::string trace_path, summary_path;
  std::FILE *trace = nullptr;
  std::FILE *summary = nullptr;
  std::vector<char> trace_buffer;

  // buffer_bytes > 0: the trace stream's buffer (setvbuf), else stdio's own
  explicit RunFolder(long buffer_bytes) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hexapod_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    path = pattern;
    trace_path = path + "/Robot_hexapod.m";
    summary_path = path + "/hexapod.txt";
    trace = std::fopen(trace_path.c_str(), "w");
    summary = std::fopen(summary_path.c_str(), "a");
    if (trace && buffer_bytes > 0) {
      trace_buffer.resize(std::size_t(buffer_bytes));
      std::setvbuf(trace, trace_buffer.data(), _IOFBF, trace_buffer.size());
    }
  }
  ~RunFolder() {
    if (trace) std::fclose(trace);
    if (summary) std::fclose(summary);
    if (!trace_path.empty()) unlink(trace_path.c_str());
    if (!summary_path.empty()) unlink(summary_path.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
  RunFolder(const RunFolder &) = delete;
  RunFolder &operator=(const RunFolder &) = delete;

  // both files emptied, so that a long benchmark does not fill the disk
  void empty() {
    std::fflush(trace);
    std::fflush(summary);
    if (ftruncate(fileno(trace), 0) != 0 || ftruncate(fileno(summary), 0) != 0) return;
    std::rewind(trace);
  }
};

// the shipped pass writing its trace script and run summary to real files:
// Arg 1 is the trace stream's buffer in bytes (0: stdio's default, the size
// the file system suggests); every 8192 passes (about 1.2 MB of trace) both
// files are emptied outside the timing
void BM_ControllerPassFile(benchmark::State &state) {
  const bench::QuietStdout quiet;
  RunFolder folder(long(state.range(1)));
  if (!folder.trace || !folder.summary) {
    state.SkipWithError("cannot make a run folder in TMPDIR or /tmp");
    return;
  }
  bench::OursPass pass(double(state.range(0)), folder.trace, folder.summary);
  bench::FakeGps gps;
  for (int i = 0; i < bench::WARM_UP_PASSES; ++i) pass.run(gps.read());
  int since_empty = 0;
  for (auto _ : state) {
    pass.run(gps.read());
    benchmark::DoNotOptimize(pass.set_points);
    if (++since_empty == 8192) {
      state.PauseTiming();
      folder.empty();
      since_empty = 0;
      state.ResumeTiming();
    }
  }
  state.counters["sim_s_per_s"] =
      benchmark::Counter(CONTROL_PERIOD_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// the shipped pass on one trajectory, 64 passes writing to /dev/null, then
// 64 writing to real files, in turn (the integrator keeps one state, so two
// passes of ours cannot run side by side): null_ns and file_ns per pass,
// file_over_null their ratio. Arg 1 as above; the files are emptied every
// 8192 file passes, outside the timed batches.
void BM_ControllerPassNullAgainstFile(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const bench::QuietStdout quiet;
  RunFolder folder(long(state.range(1)));
  if (!folder.trace || !folder.summary) {
    state.SkipWithError("cannot make a run folder in TMPDIR or /tmp");
    return;
  }
  bench::OursPass pass(double(state.range(0)));
  bench::FakeGps gps;
  for (int i = 0; i < bench::WARM_UP_PASSES; ++i) pass.run(gps.read());
  constexpr int BATCH = 64;
  std::chrono::duration<double> to_null{}, to_file{};
  std::int64_t passes = 0;
  int since_empty = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pass.trace = bench::null_stream();
    pass.robot.summary = bench::null_stream();
    for (int i = 0; i < BATCH; ++i) {
      pass.run(gps.read());
      benchmark::DoNotOptimize(pass.set_points);
    }
    const auto t1 = Clock::now();
    pass.trace = folder.trace;
    pass.robot.summary = folder.summary;
    for (int i = 0; i < BATCH; ++i) {
      pass.run(gps.read());
      benchmark::DoNotOptimize(pass.set_points);
    }
    const auto t2 = Clock::now();
    to_null += t1 - t0;
    to_file += t2 - t1;
    passes += BATCH;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    if ((since_empty += BATCH) >= 8192) {
      folder.empty();
      since_empty = 0;
    }
  }
  if (passes == 0) return;
  state.counters["null_ns"] = 1e9 * to_null.count() / double(passes);
  state.counters["file_ns"] = 1e9 * to_file.count() / double(passes);
  state.counters["file_over_null"] = to_file.count() / to_null.count();
}

// both passes in turn, 64 at a time: dopri5 + fprintf against ours
void BM_ControllerPassSideBySide(benchmark::State &state) {
  const bench::QuietStdout quiet;
  bench::OursPass ours(double(state.range(0)));
  bench::Dopri5Pass theirs(double(state.range(0)));
  bench::FakeGps ours_gps, theirs_gps;
  for (int i = 0; i < bench::WARM_UP_PASSES; ++i) {
    ours.run(ours_gps.read());
    theirs.run(theirs_gps.read());
  }
  bench::interleaved(
      state, 64,
      [&] {
        ours.run(ours_gps.read());
        benchmark::DoNotOptimize(ours.set_points);
      },
      [&] {
        theirs.run(theirs_gps.read());
        benchmark::DoNotOptimize(theirs.set_points);
      });
  // each pass's multiple of real time: 16 ms over its time
  if (state.counters.count("ours_ns")) {
    state.counters["ours_x_real_time"] = 0.016e9 / state.counters["ours_ns"];
    state.counters["theirs_x_real_time"] = 0.016e9 / state.counters["theirs_ns"];
  }
}

BENCHMARK(BM_ControllerPass<bench::OursPass>)->Name("ControllerPass/ours")->Arg(60);
BENCHMARK(BM_ControllerPassFile)->Name("ControllerPass/ours_file")->Args({60, 0})->Args({60, 65536});
BENCHMARK(BM_ControllerPassNullAgainstFile)
    ->Name("ControllerPass/null_against_file")
    ->Args({60, 0})
    ->Args({60, 65536})
    ->UseManualTime();
BENCHMARK(BM_ControllerPass<bench::Dopri5Pass>)->Name("ControllerPass/dopri5_fprintf")->Arg(60);
BENCHMARK(BM_ControllerPassSideBySide)->Name("ControllerPass/side_by_side")->Arg(60)->UseManualTime();

}  // namespace
