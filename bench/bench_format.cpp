// One trace row (13 values) formatted with format_fixed against the same row
// through snprintf; both must give the same bytes, checked before timing.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "output/format.h"

namespace {

constexpr int COLUMNS = 13;
constexpr int ROWS = 64;  // rows cycled so no single row is learnt by the branch predictor
constexpr int ROW_TEXT = COLUMNS * FORMAT_FIXED_MAX + 1;
constexpr const char *ROW_FORMAT = "%f %f %f %f %f %f %f %f %f %f %f %f %f\n";

using Row = std::array<double, COLUMNS>;

// typical rows: time in seconds, six leg signals in [-1, 1], six lift
// signals in [-1, 1] (4 * logistic(z) - 3 for lift states z in [0, 5])
std::array<Row, ROWS> typical_rows() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> leg(-1.0, 1.0), lift(0.0, 5.0);
  std::array<Row, ROWS> rows{};
  for (int r = 0; r < ROWS; ++r) {
    rows[r][0] = 0.032 * (r + 1) + 12.0;
    for (int c = 1; c <= 6; ++c) rows[r][c] = leg(rng);
    for (int c = 7; c < COLUMNS; ++c) rows[r][c] = 4.0 / (std::exp(-lift(rng)) + 1.0) - 3.0;
  }
  return rows;
}

const std::array<Row, ROWS> ROWS_DATA = typical_rows();

char *row_ours(char *out, const Row &row) {
  out = format_fixed(out, row[0]);
  for (int c = 1; c < COLUMNS; ++c) {
    *out++ = ' ';
    out = format_fixed(out, row[c]);
  }
  *out++ = '\n';
  return out;
}

int row_snprintf(char *out, const Row &row) {
  return std::snprintf(out, ROW_TEXT, ROW_FORMAT, row[0], row[1], row[2], row[3], row[4], row[5],
                       row[6], row[7], row[8], row[9], row[10], row[11], row[12]);
}

// false (with an error set on state) if any row differs between the two
bool same_bytes(benchmark::State &state) {
  char ours[ROW_TEXT], theirs[ROW_TEXT];
  for (const Row &row : ROWS_DATA) {
    const auto n = static_cast<std::size_t>(row_ours(ours, row) - ours);
    const int m = row_snprintf(theirs, row);
    if (m < 0 || n != static_cast<std::size_t>(m) || std::memcmp(ours, theirs, n) != 0) {
      state.SkipWithError("format_fixed and snprintf disagree on a row");
      return false;
    }
  }
  return true;
}

void BM_TraceRowFormatFixed(benchmark::State &state) {
  if (!same_bytes(state)) return;
  char out[ROW_TEXT];
  int r = 0;
  for (auto _ : state) {
    char *end = row_ours(out, ROWS_DATA[r]);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
    r = (r + 1) % ROWS;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceRowFormatFixed);

void BM_TraceRowSnprintf(benchmark::State &state) {
  if (!same_bytes(state)) return;
  char out[ROW_TEXT];
  int r = 0;
  for (auto _ : state) {
    int n = row_snprintf(out, ROWS_DATA[r]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    r = (r + 1) % ROWS;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceRowSnprintf);

}  // namespace
