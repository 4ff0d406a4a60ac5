// The peers' runs and the reference solution; see peers.h.
#include "bench/peers.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "bench/odeint.h"
#include "bench/pass.h"
#include "controller/control.h"
#include "rkf45/rkf45.h"

namespace bench {

namespace odeint = boost::numeric::odeint;

namespace {

// the counting wrapper every peer evaluates the network through: one
// increment per call, next to the function's own ~20 ns
std::int64_t evaluation_count = 0;

void counted_derivatives(double t, const double y[], double yp[]) {
  ++evaluation_count;
  cpg_derivatives(t, y, yp);
}

struct CountedNetwork {
  void operator()(const State &x, State &dxdt, double t) const {
    counted_derivatives(t, x.data(), dxdt.data());
  }
};

struct Recorder {
  PeerRun *run;
  bool record;
  void operator()(const State &x, double t) const {
    if (record) {
      run->times.push_back(t);
      run->states.push_back(x);
    }
    run->end_time = t;
  }
};

void run_rkf45(PeerRun &run, bool record) {
  double y[CPG_STATE_SIZE] = {0.7, 0.7};
  double yp[CPG_STATE_SIZE] = {};
  double t = 0.0;
  double t_out = CONTROL_PERIOD;
  double RELERR = TOLERANCE, ABSERR = TOLERANCE;
  std::int32_t FLAG = RKF45_START;
  State x;
  for (int reached = 0; reached < PEER_OUTPUTS;) {
    FLAG = R8_RKF45(counted_derivatives, CPG_STATE_SIZE, y, yp, &t, t_out, &RELERR, ABSERR, FLAG);
    t_out = t + CONTROL_PERIOD;
    if (record) {
      std::copy(y, y + CPG_STATE_SIZE, x.begin());
      run.times.push_back(t);
      run.states.push_back(x);
    }
    if (FLAG == RKF45_REACHED) ++reached;
    FLAG = controller_react_to_flag(FLAG, t, &RELERR, &ABSERR);
  }
  run.end_time = t;
}

// the output times as the loop forms them: t += 0.016 from 0
const std::vector<double> &output_times() {
  static const std::vector<double> times = [] {
    std::vector<double> v(PEER_OUTPUTS + 1);
    double t = 0.0;
    for (double &time : v) {
      time = t;
      t = t + CONTROL_PERIOD;
    }
    return v;
  }();
  return times;
}

template <class ErrorStepper>
void run_boost(PeerRun &run, bool record) {
  State x = {0.7, 0.7};
  auto stepper = odeint::make_controlled(TOLERANCE, TOLERANCE, ErrorStepper());
  const std::vector<double> &times = output_times();
  odeint::integrate_times(std::ref(stepper), CountedNetwork{}, x, times.begin(), times.end(),
                          CONTROL_PERIOD, Recorder{&run, record});
}

// --- the reference ----------------------------------------------------------

constexpr int SMOOTH = 17;
using Smooth = std::array<long double, SMOOTH>;
// each lift filter's source among the smooth states, in filter order 17..22
constexpr int LIFT_SOURCE[6] = {0, 4, 7, 10, 13, 16};
constexpr long double LEAVING_FLOOR = 1e-9L;

// cpg_derivatives' first 17 equations in long double, on its double parameters
struct SmoothNetwork {
  long double alpha, mu, omega, tau, k, tau_anti, k_anti;
  void operator()(const Smooth &y, Smooth &yp, long double) const {
    const long double a = (mu - (y[0] * y[0] + y[1] * y[1])) * alpha;
    yp[0] = a * y[0] - y[1] * omega;
    yp[1] = a * y[1] + y[0] * omega;
    yp[2] = (k * y[0] - y[2]) / tau;
    for (int i = 3; i <= 7; ++i) yp[i] = (k * y[i - 1] - y[i]) / tau;
    const int feeds[9] = {0, 8, 9, 4, 11, 12, 7, 14, 15};
    for (int i = 8; i <= 16; ++i) yp[i] = (k_anti * y[feeds[i - 8]] - y[i]) / tau_anti;
  }
};

// one lift filter's drive over the run: drives[0] from t = 0, drives[c]
// from switches[c - 1] on
struct DriveHistory {
  std::vector<long double> switches;
  std::vector<long double> drives;
  // the source starts exactly at thresh (every chain starts at 0, and thresh
  // is 0 at 180 degrees): the drive from t = 0 is that of the side the source
  // leaves to. Stage n of a chain leaves 0 as t^n, far below any
  // integrator's resolution at first, so the side is taken from the first
  // sample clearly off thresh (LEAVING_FLOOR)
  bool leaving = false;
};

}  // namespace

const char *peer_name(Peer peer) {
  switch (peer) {
    case Peer::Rkf45: return "R8_RKF45";
    case Peer::Dopri5: return "odeint dopri5";
    case Peer::CashKarp54: return "odeint cash_karp54";
  }
  return "?";
}

std::int64_t counted_evaluations() { return evaluation_count; }

void peer_run(Peer peer, double degrees, PeerRun &run, bool record) {
  set_network(degrees);
  run.clear();
  if (record) {
    run.times.reserve(2 * PEER_OUTPUTS);
    run.states.reserve(2 * PEER_OUTPUTS);
  }
  const std::int64_t before = evaluation_count;
  switch (peer) {
    case Peer::Rkf45: run_rkf45(run, record); break;
    case Peer::Dopri5: run_boost<odeint::runge_kutta_dopri5<State>>(run, record); break;
    case Peer::CashKarp54: run_boost<odeint::runge_kutta_cash_karp54<State>>(run, record); break;
  }
  run.evaluations = evaluation_count - before;
}

std::vector<StateL> reference_states(double degrees, const std::vector<double> &times,
                                     long double tolerance) {
  const Gait g = gait(degrees);
  const double omega = PI;
  const double tau_anti = CPG_SQRT3_LITERAL / omega;
  const double k_anti = std::sqrt(((tau_anti * tau_anti) * omega) * omega + 1.0);
  const SmoothNetwork f{5.0L, 1.0L, omega, g.tau, g.k, tau_anti, k_anti};
  const long double T = tau_anti;
  const long double thresh = g.thresh;
  const auto drive_of = [&](long double source) { return thresh < source ? 5.0L : 0.0L; };

  Smooth x{};
  x[0] = x[1] = static_cast<long double>(0.7);
  DriveHistory history[6];
  for (int i = 0; i < 6; ++i) {
    history[i].drives.push_back(drive_of(x[LIFT_SOURCE[i]]));
    history[i].leaving = x[LIFT_SOURCE[i]] == thresh;
  }

  // 1. the smooth states at the output times, and every crossing
  auto dense = odeint::make_dense_output(
      tolerance, tolerance, odeint::runge_kutta_dopri5<Smooth, long double, Smooth, long double>());
  dense.initialize(x, 0.0L, 1e-4L);
  std::vector<StateL> out(times.size());
  std::size_t next = 0;
  Smooth at;
  const auto emit = [&](const Smooth &smooth) {
    std::copy(smooth.begin(), smooth.end(), out[next].begin());
    ++next;
  };
  while (next < times.size() && static_cast<long double>(times[next]) <= 0.0L) emit(x);

  constexpr int SAMPLES = 8;  // per step, where crossings are looked for
  Smooth samples[SAMPLES + 1];
  long double sample_times[SAMPLES + 1];
  samples[SAMPLES] = x;
  while (next < times.size()) {
    samples[0] = samples[SAMPLES];
    const auto [a, b] = dense.do_step(f);
    for (int j = 0; j <= SAMPLES; ++j) sample_times[j] = j == SAMPLES ? b : a + (b - a) * j / SAMPLES;
    for (int j = 1; j < SAMPLES; ++j) dense.calc_state(sample_times[j], samples[j]);
    samples[SAMPLES] = dense.current_state();
    for (int i = 0; i < 6; ++i) {
      DriveHistory &h = history[i];
      int j = 1;
      if (h.leaving) {
        while (j <= SAMPLES && std::fabs(samples[j][LIFT_SOURCE[i]] - thresh) < LEAVING_FLOOR) ++j;
        if (j > SAMPLES) continue;
        h.drives[0] = drive_of(samples[j][LIFT_SOURCE[i]]);
        h.leaving = false;
        ++j;
      }
      // a change of side between two samples: bisection on the dense output
      // down to adjacent long doubles
      for (; j <= SAMPLES; ++j) {
        const bool above = h.drives.back() > 0.0L;
        if ((thresh < samples[j][LIFT_SOURCE[i]]) == above) continue;
        long double lo = sample_times[j - 1], hi = sample_times[j];
        for (;;) {
          const long double mid = lo + (hi - lo) / 2;
          if (!(mid > lo && mid < hi)) break;
          dense.calc_state(mid, at);
          if ((thresh < at[LIFT_SOURCE[i]]) == above) lo = mid; else hi = mid;
        }
        h.switches.push_back(hi);
        h.drives.push_back(above ? 0.0L : 5.0L);
      }
    }
    while (next < times.size() && static_cast<long double>(times[next]) <= b) {
      dense.calc_state(times[next], at);
      emit(at);
    }
  }

  // 2. each lift filter exactly: z = D + (z0 - D) exp(-(t - t0) / T) from
  // its last switch (t0, z0) with the drive D since then
  for (int i = 0; i < 6; ++i) {
    const DriveHistory &h = history[i];
    long double t0 = 0.0L, z0 = 0.0L;
    std::size_t c = 0;
    const auto z_at = [&](long double t) {
      const long double D = h.drives[c];
      return D + (z0 - D) * std::exp(-(t - t0) / T);
    };
    for (std::size_t k = 0; k < times.size(); ++k) {
      const long double t = times[k];
      for (; c < h.switches.size() && h.switches[c] <= t; ++c) {
        z0 = z_at(h.switches[c]);
        t0 = h.switches[c];
      }
      out[k][SMOOTH + i] = z_at(t);
    }
  }
  return out;
}

double max_error(const PeerRun &run, const std::vector<StateL> &reference) {
  long double worst = 0.0L;
  for (std::size_t k = 0; k < run.states.size() && k < reference.size(); ++k)
    for (int i = 0; i < CPG_STATE_SIZE; ++i)
      worst = std::max(worst, std::fabs(static_cast<long double>(run.states[k][i]) - reference[k][i]));
  return static_cast<double>(worst);
}

}  // namespace bench
