// hexapod_peers: the integrator comparison as a Markdown table.
//
//   hexapod_peers [REPETITIONS]     the table (default 15 timed runs per cell)
//   hexapod_peers --one PEER DEG    one untimed run, for callgrind: PEER is
//                                   rkf45, dopri5 or cash_karp54
//   hexapod_peers --passes WAY N    N controller passes at 60 degrees after
//                                   the warm-up, for callgrind: WAY is ours
//                                   or dopri5_fprintf
//
// (bench/callgrind.sh runs both under callgrind.)
//
// Per gait phase (60, 120, 180 degrees) and peer: the median wall time of
// a whole run (10,000 output times, 160 s simulated) per simulated second,
// its right-hand side evaluations, the largest error against the reference
// over every output time and component, and the integrator's own cost per
// evaluation, (run time - evaluations x time of one evaluation) /
// evaluations, where one evaluation's time is the median time of
// cpg_derivatives itself on the run's own states, measured in turn with the
// runs (the counting wrapper every peer calls it through, one increment,
// counts as the integrator's), and that cost as a multiple of dopri5's.
// Every peer is timed in turn within each repetition, so that all see the
// same machine load: compare the ratios of one run. hexapod_peers_native is
// the same table with both sides compiled at -O3 -march=native.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pass.h"
#include "bench/peers.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// seconds of one whole run, nothing recorded
double timed_run(bench::Peer peer, double degrees, bench::PeerRun &run) {
  const auto start = Clock::now();
  bench::peer_run(peer, degrees, run, false);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// seconds of one evaluation: cpg_derivatives over the given states, in order
double evaluation_time(const std::vector<bench::State> &states) {
  bench::State yp;
  const int calls = 200000;
  const auto start = Clock::now();
  for (int c = 0; c < calls; ++c) {
    const bench::State &y = states[std::size_t(c) % states.size()];
    cpg_derivatives(0.0, y.data(), yp.data());
    asm volatile("" : : "r"(yp.data()) : "memory");
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

int one(const char *name, double degrees) {
  bench::Peer peer;
  if (!std::strcmp(name, "rkf45")) peer = bench::Peer::Rkf45;
  else if (!std::strcmp(name, "dopri5")) peer = bench::Peer::Dopri5;
  else if (!std::strcmp(name, "cash_karp54")) peer = bench::Peer::CashKarp54;
  else {
    std::fprintf(stderr, "hexapod_peers: unknown peer %s\n", name);
    return 2;
  }
  bench::PeerRun run;
  {
    bench::QuietStdout quiet;  // ours prints the loop's flag warnings
    bench::peer_run(peer, degrees, run, false);
  }
  std::printf("%s %g: %lld evaluations, t = %.17g\n", bench::peer_name(peer), degrees,
              static_cast<long long>(run.evaluations), run.end_time);
  return 0;
}

template <class Pass>
__attribute__((noinline)) void run_passes(Pass &pass, bench::FakeGps &gps, int n) {
  for (int i = 0; i < n; ++i) pass.run(gps.read());
}

template <class Pass>
void passes(int n) {
  bench::QuietStdout quiet;
  Pass pass(60.0);
  bench::FakeGps gps;
  run_passes(pass, gps, bench::WARM_UP_PASSES);
  run_passes(pass, gps, n);
}

// the rows of one gait phase: each peer's recorded run against the
// reference, then the timed runs, every peer in turn with the evaluation's
// own time between, so that all see the same machine load
std::string table_rows(double degrees, int repetitions) {
  std::vector<bench::PeerRun> runs(std::size(bench::PEERS));
  std::vector<double> errors(runs.size());
  double reference_spread = 0.0;
  for (std::size_t p = 0; p < runs.size(); ++p) {
    bench::peer_run(bench::PEERS[p], degrees, runs[p], true);
    const auto reference =
        bench::reference_states(degrees, runs[p].times, bench::REFERENCE_TOLERANCE);
    const auto looser = bench::reference_states(degrees, runs[p].times, 1e-14L);
    for (std::size_t k = 0; k < reference.size(); ++k)
      for (int i = 0; i < CPG_STATE_SIZE; ++i)
        reference_spread =
            std::max(reference_spread, double(std::fabs(reference[k][i] - looser[k][i])));
    errors[p] = bench::max_error(runs[p], reference);
  }
  std::vector<std::vector<double>> seconds(runs.size()), f_seconds(runs.size());
  bench::PeerRun scratch;
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t p = 0; p < runs.size(); ++p) {
      seconds[p].push_back(timed_run(bench::PEERS[p], degrees, scratch));
      f_seconds[p].push_back(evaluation_time(runs[p].states));
    }
  }
  std::vector<double> own(runs.size()), end_time(runs.size());
  for (std::size_t p = 0; p < runs.size(); ++p) {
    bench::peer_run(bench::PEERS[p], degrees, scratch, false);
    end_time[p] = scratch.end_time;
    const double evaluations = double(runs[p].evaluations);
    own[p] = (median(seconds[p]) - evaluations * median(f_seconds[p])) / evaluations;
  }
  double dopri5_own = 0.0;
  for (std::size_t p = 0; p < runs.size(); ++p)
    if (bench::PEERS[p] == bench::Peer::Dopri5) dopri5_own = own[p];
  std::string rows;
  char line[512];
  for (std::size_t p = 0; p < runs.size(); ++p) {
    const double evaluations = double(runs[p].evaluations);
    const double run_s = median(seconds[p]);
    std::snprintf(line, sizeof line,
                  "| %g | %s | %.1f us | %lld | %.2e | %.1f ns | %.2f | %.1f ns | %.1f ns |\n",
                  degrees, bench::peer_name(bench::PEERS[p]), 1e6 * run_s / end_time[p],
                  static_cast<long long>(runs[p].evaluations), errors[p], 1e9 * own[p],
                  own[p] / dopri5_own, 1e9 * run_s / evaluations,
                  1e9 * median(f_seconds[p]));
    rows += line;
  }
  std::snprintf(line, sizeof line, "| %g | (reference, 1e-16 against 1e-14) | | | %.1e | | | | |\n",
                degrees, reference_spread);
  rows += line;
  return rows;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !std::strcmp(argv[1], "--one")) return one(argv[2], std::atof(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "--passes")) {
    const int n = std::atoi(argv[3]);
    if (!std::strcmp(argv[2], "ours")) passes<bench::OursPass>(n);
    else if (!std::strcmp(argv[2], "dopri5_fprintf")) passes<bench::Dopri5Pass>(n);
    else return 2;
    return 0;
  }
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  std::printf("| phase | integrator | time per simulated s | evaluations | max error | "
              "own cost per evaluation | own cost against dopri5 | time per evaluation | "
              "f per call |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const double degrees : {60.0, 120.0, 180.0}) {
    std::string rows;
    {
      // our driver prints the control loop's flag warnings: the rows come
      // after the runs
      bench::QuietStdout quiet;
      rows = table_rows(degrees, repetitions);
    }
    std::fputs(rows.c_str(), stdout);
  }
  return 0;
}
