// The integrator's inner loop on the oscillator network (23 equations, gait
// phase 60 degrees): one Fehlberg step, and one driver call advancing the
// network by one control period of 0.016 s in steady state (after the 10 s
// warm-up), in both precisions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "controller/pass.h"
#include "cpg/cpg.h"
#include "rkf45/rkf45.h"
#include "rkf45/rkf45_member.h"

namespace {

constexpr double PERIOD = 0.016;        // one control period, s
constexpr int WARM_UP_CALLS = 625;      // 10 s of pattern-generator time
constexpr int N = CPG_STATE_SIZE;

// the network at a gait phase of 60 degrees, as start-up sets it
void set_network() { controller_set_network(controller_gait(60.0)); }

// the network's derivatives for the single-precision member: widened,
// evaluated in double, rounded back
void cpg_derivatives_r4(float t, const float y[], float yp[]) {
  double yd[N], ypd[N];
  for (int i = 0; i < N; ++i) yd[i] = y[i];
  cpg_derivatives(t, yd, ypd);
  for (int i = 0; i < N; ++i) yp[i] = float(ypd[i]);
}

// each member on the network: its derivative function, one driver call and
// one Fehlberg step over the work arrays w (5 N), solution in work1
template <typename Real>
struct Family;
template <>
struct Family<double> {
  static constexpr DerivativeFunction f = cpg_derivatives;
};
template <>
struct Family<float> {
  static constexpr DerivativeFunctionR4 f = cpg_derivatives_r4;
};

template <typename Real>
std::int32_t driver_call(Real *y, Real *yp, Real *t, Real t_out, Real *relerr, Real abserr,
                         std::int32_t flag) {
  return Rkf45Member<Real>::rkf45(Family<Real>::f, N, y, yp, t, t_out, relerr, abserr, flag);
}

template <typename Real>
void step(const Real *y, Real t, Real h, const Real *yp, Real *w) {
  Rkf45Member<Real>::step(Family<Real>::f, N, y, t, h, yp, w, w + N, w + 2 * N, w + 3 * N,
                          w + 4 * N, w);
}

// the control loop's use of the driver: start, then one call per period;
// 4, 6 and 7 are answered with 2 (after 6 both tolerances grow by 1.1)
template <typename Real>
struct ControlLoop {
  Real y[N] = {};
  Real yp[N] = {};
  Real t = 0;
  Real t_out = Real(PERIOD);
  Real relerr = Real(100.0 * std::sqrt(0x1p-52));
  Real abserr = Real(100.0 * std::sqrt(0x1p-52));
  std::int32_t flag = RKF45_START;
  std::int64_t evaluations = 0;

  ControlLoop() {
    set_network();
    y[0] = y[1] = Real(0.7);
    for (int i = 0; i < WARM_UP_CALLS; ++i) pass();
  }

  void pass() {
    // evaluations of this call: the count runs across calls, and is
    // cleared by a start and by the answer 2 to a 4
    const auto &state = Rkf45Member<Real>::state();
    const bool clears =
        flag == RKF45_START || (flag == RKF45_REACHED && state.KFLAG == RKF45_TOO_MANY_EVALS);
    const std::int32_t before = clears ? 0 : state.EVAL_COUNT;
    flag = driver_call(y, yp, &t, t_out, &relerr, abserr, flag);
    evaluations += state.EVAL_COUNT - before;
    t_out = t + Real(PERIOD);
    if (flag == RKF45_TOO_MANY_EVALS || flag == RKF45_CLOSE_OUTPUTS) flag = RKF45_REACHED;
    if (flag == RKF45_TOO_SMALL_STEP) {
      abserr = abserr * Real(1.1);
      relerr = relerr * Real(1.1);
      flag = RKF45_REACHED;
    }
  }
};

template <typename Real>
void BM_FehlbergStep(benchmark::State &bench) {
  ControlLoop<Real> loop;  // a steady-state point and step size
  const Real h = Rkf45Member<Real>::state().STEP_SIZE;
  Real w[5 * N];
  for (auto _ : bench) {
    step(loop.y, loop.t, h, loop.yp, w);
    benchmark::DoNotOptimize(w);
    benchmark::ClobberMemory();
  }
  bench.counters["h"] = double(h);
}

// runs of WINDOW_CALLS periods after the warm-up (10 s to 58 s), each from a
// fresh warm-up, so that single-precision time keeps its resolution
constexpr int WINDOW_CALLS = 3000;

template <typename Real>
void BM_DriverControlPeriod(benchmark::State &bench) {
  auto loop = std::make_unique<ControlLoop<Real>>();
  std::int64_t calls = 0, evaluations = 0;
  int in_window = 0;
  for (auto _ : bench) {
    if (in_window == WINDOW_CALLS) {
      bench.PauseTiming();
      evaluations += loop->evaluations;
      loop = std::make_unique<ControlLoop<Real>>();
      in_window = 0;
      bench.ResumeTiming();
    }
    if (in_window == 0) loop->evaluations = 0;
    loop->pass();
    benchmark::DoNotOptimize(loop->y);
    ++calls;
    ++in_window;
  }
  evaluations += loop->evaluations;
  bench.counters["evals_per_call"] = double(evaluations) / double(calls);
  bench.counters["evals_per_sim_s"] = double(evaluations) / (double(calls) * PERIOD);
}

// the derivative function alone, on the states of 64 consecutive periods
// in steady state (lift filters on and off as in a run)
void BM_CpgDerivatives(benchmark::State &bench) {
  constexpr int STATES = 64;
  ControlLoop<double> loop;
  double states[STATES][N];
  for (auto &state : states) {
    loop.pass();
    for (int i = 0; i < N; ++i) state[i] = loop.y[i];
  }
  double yp[N];
  int s = 0;
  for (auto _ : bench) {
    cpg_derivatives(loop.t, states[s], yp);
    benchmark::DoNotOptimize(yp);
    benchmark::ClobberMemory();
    s = (s + 1) % STATES;
  }
}

BENCHMARK(BM_CpgDerivatives)->Name("cpg_derivatives");
BENCHMARK(BM_FehlbergStep<double>)->Name("R8_FEHLBERG_STEP/cpg23");
BENCHMARK(BM_DriverControlPeriod<double>)->Name("R8_RKF45/cpg23/0.016s");
BENCHMARK(BM_FehlbergStep<float>)->Name("R4_FEHLBERG_STEP/cpg23");
BENCHMARK(BM_DriverControlPeriod<float>)->Name("R4_RKF45/cpg23/0.016s");

}  // namespace
