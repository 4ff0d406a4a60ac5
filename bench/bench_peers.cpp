// The integrator comparison in the suite: one whole run per iteration (the
// network from its initial state through 10,000 output times, 160 s
// simulated) of our driver as the control loop drives it and of
// Boost.Odeint's controlled dopri5 and Cash-Karp 5(4); errors and each
// integrator's own cost per evaluation are hexapod_peers' table.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/pass.h"
#include "bench/peers.h"

namespace {

void BM_Peer(benchmark::State &state) {
  const auto peer = bench::PEERS[state.range(0)];
  const double degrees = double(state.range(1));
  state.SetLabel(bench::peer_name(peer));
  bench::PeerRun run;
  const bench::QuietStdout quiet;  // ours prints the control loop's flag warnings
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bench::peer_run(peer, degrees, run, false);
    benchmark::DoNotOptimize(run.evaluations);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  // per simulated second and per evaluation: one run's time divided
  state.counters["evaluations"] = double(run.evaluations);
  state.counters["us_per_sim_s"] = 1e6 * seconds / run.end_time;
  state.counters["ns_per_eval"] = 1e9 * seconds / double(run.evaluations);
}

BENCHMARK(BM_Peer)
    ->Name("Peers")
    ->ArgNames({"peer", "deg"})
    ->ArgsProduct({{0, 1, 2}, {60, 120, 180}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
