// The integrator comparison in the suite: one whole run per iteration (the
// network from its initial state through 10,000 output times, 160 s
// simulated) of our driver as the control loop drives it and of
// Boost.Odeint's controlled dopri5 and Cash-Karp 5(4); errors and each
// integrator's own cost per evaluation are hexapod_peers' table.
#include <benchmark/benchmark.h>

#include "bench/peers.h"

namespace {

void BM_Peer(benchmark::State &state) {
  const auto peer = bench::PEERS[state.range(0)];
  const double degrees = double(state.range(1));
  state.SetLabel(bench::peer_name(peer));
  bench::PeerRun run;
  for (auto _ : state) {
    bench::peer_run(peer, degrees, run, false);
    benchmark::DoNotOptimize(run.end_time);
  }
  state.counters["evaluations"] = double(run.evaluations);
  // per simulated second and per evaluation: the run's time divided
  state.counters["us_per_sim_s"] = benchmark::Counter(
      run.end_time / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns_per_eval"] = benchmark::Counter(
      double(run.evaluations) / 1e9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Peer)
    ->Name("Peers")
    ->ArgNames({"peer", "deg"})
    ->ArgsProduct({{0, 1, 2}, {60, 120, 180}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
