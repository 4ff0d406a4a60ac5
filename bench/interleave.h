// Two pieces of work timed side by side in one benchmark: batches of each in
// turn, so that both see the same machine load, and their ratio as a counter.
#ifndef HEXAPOD_BENCH_INTERLEAVE_H
#define HEXAPOD_BENCH_INTERLEAVE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace bench {

// each iteration runs `batch` calls of ours, then `batch` of theirs, and
// takes the time of both batches (register with UseManualTime; clock reads
// stay outside the batches). Counters: ours_ns and theirs_ns per call,
// theirs_over_ours = their time / ours.
template <class Ours, class Theirs>
void interleaved(benchmark::State &state, int batch, Ours &&ours, Theirs &&theirs) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> ours_total{}, theirs_total{};
  std::int64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) theirs();
    const auto t2 = Clock::now();
    ours_total += t1 - t0;
    theirs_total += t2 - t1;
    calls += batch;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  if (calls == 0) return;
  state.counters["ours_ns"] = 1e9 * ours_total.count() / double(calls);
  state.counters["theirs_ns"] = 1e9 * theirs_total.count() / double(calls);
  state.counters["theirs_over_ours"] = theirs_total.count() / ours_total.count();
}

}  // namespace bench

#endif
