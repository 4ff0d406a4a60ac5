// A whole controller pass without physics (integration, the loop's answer to
// FLAG, signals, trace row, set-points, speed), in steady state after the
// 10 s warm-up, on our integrator and formatter and, beside it, written the
// usual way with Boost.Odeint's controlled dopri5 and fprintf. Trace rows and
// the run summary go to /dev/null through ordinary buffered streams; the
// console lines are sent to /dev/null as well while a benchmark runs.
#include <benchmark/benchmark.h>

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
BENCHMARK(BM_ControllerPass<bench::Dopri5Pass>)->Name("ControllerPass/dopri5_fprintf")->Arg(60);
BENCHMARK(BM_ControllerPassSideBySide)->Name("ControllerPass/side_by_side")->Arg(60)->UseManualTime();

}  // namespace
