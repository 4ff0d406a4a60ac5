// One trace row (13 values) formatted with format_fixed against the same row
// through snprintf, and written to a stream by matlab_trace_row against
// fprintf; each pair must give the same bytes, checked before timing.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench/interleave.h"
#include "bench/pass.h"
#include "output/format.h"
#include "output/trace.h"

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

// the trace writer's row on a stream, and the same row through fprintf
void row_stream_ours(std::FILE *stream, const Row &row) { matlab_trace_row(stream, row[0], &row[1]); }
void row_stream_fprintf(std::FILE *stream, const Row &row) {
  std::fprintf(stream, ROW_FORMAT, row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7],
               row[8], row[9], row[10], row[11], row[12]);
}

// every row written both ways into memory streams; false (error set) if the
// two streams' bytes differ
bool same_stream_bytes(benchmark::State &state) {
  std::string texts[2];
  for (int way = 0; way < 2; ++way) {
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&data, &size);
    for (const Row &row : ROWS_DATA) (way == 0 ? row_stream_ours : row_stream_fprintf)(stream, row);
    std::fclose(stream);
    texts[way].assign(data, size);
    std::free(data);
  }
  if (texts[0] != texts[1] || texts[0].empty()) {
    state.SkipWithError("matlab_trace_row and fprintf write different bytes");
    return false;
  }
  return true;
}

template <void (*write)(std::FILE *, const Row &)>
void BM_TraceRowStream(benchmark::State &state) {
  if (!same_stream_bytes(state)) return;
  std::FILE *stream = bench::null_stream();
  int r = 0;
  for (auto _ : state) {
    write(stream, ROWS_DATA[r]);
    benchmark::ClobberMemory();
    r = (r + 1) % ROWS;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceRowStream<row_stream_ours>)->Name("TraceRow/matlab_trace_row");
BENCHMARK(BM_TraceRowStream<row_stream_fprintf>)->Name("TraceRow/fprintf");

// both in turn, 64 rows at a time: theirs_over_ours is the speed-up
void BM_TraceRowSideBySide(benchmark::State &state) {
  if (!same_stream_bytes(state)) return;
  std::FILE *stream = bench::null_stream();
  int r = 0, q = 0;
  bench::interleaved(
      state, 64,
      [&] {
        row_stream_ours(stream, ROWS_DATA[r]);
        benchmark::ClobberMemory();
        r = (r + 1) % ROWS;
      },
      [&] {
        row_stream_fprintf(stream, ROWS_DATA[q]);
        benchmark::ClobberMemory();
        q = (q + 1) % ROWS;
      });
}
BENCHMARK(BM_TraceRowSideBySide)->Name("TraceRow/side_by_side")->UseManualTime();

}  // namespace
