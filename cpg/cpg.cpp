// The oscillator network's derivative function and its parameter block.
// The parameters are module-level because the integrator's callback has no
// context argument; start-up writes them once, every evaluation reads them.
#include "cpg/cpg.h"

#include <cmath>

namespace {

CpgParameters parameters{};  // zero from process start

// the antiphase stages' time constant and gain, from the stored omega: for
// omega = pi tau_anti*omega = sqrt(3) and k_anti = 2 up to rounding (delay
// pi/3, gain 1). Formed whenever the block is stored, by the expressions
// every evaluation would otherwise repeat.
struct Antiphase {
  double tau_anti;
  double k_anti;
};

Antiphase antiphase_of(double omega) {
  const double tau_anti = CPG_SQRT3_LITERAL / omega;
  const double k_anti = std::sqrt(((tau_anti * tau_anti) * omega) * omega + 1.0);
  return {tau_anti, k_anti};
}

Antiphase antiphase = antiphase_of(0.0);

// drive of a lift filter: 5 while its leg is strictly above the threshold
// (a source equal to thresh, or NaN, gives 0)
inline double lift_drive(double thresh, double source) {
  return thresh < source ? 5.0 : 0.0;
}

}  // namespace

void cpg_set_parameters(double alpha, double mu, double omega, double tau,
                        double k, double thresh) {
  parameters = CpgParameters{alpha, mu, omega, tau, k, thresh};
  antiphase = antiphase_of(omega);
}

const CpgParameters &cpg_parameters() { return parameters; }

// Every stage is (gain * input - state) / time constant. The stages of one
// kind are written as one loop over their inputs, gathered first, so that
// the compiler may evaluate two of them at once: each component is the same
// expression in the same order either way. y and yp are distinct arrays.
void cpg_derivatives(double /*t*/, const double *__restrict y, double *__restrict yp) {
  const CpgParameters &p = parameters;
  const double tau_anti = antiphase.tau_anti;
  const double k_anti = antiphase.k_anti;

  // hopf oscillator: the radial factor uses the square of the square root
  const double x = y[0];
  const double v = y[1];
  const double s = x * x + v * v;
  const double r = std::sqrt(s);
  const double r2 = r * r;
  const double a = (p.mu - r2) * p.alpha;
  yp[0] = a * x - v * p.omega;
  yp[1] = a * v + x * p.omega;

  // lag chain: six stages in series (2..7), fed by the oscillator
  const double lag_input[6] = {y[0], y[2], y[3], y[4], y[5], y[6]};
  for (int i = 0; i < 6; ++i) yp[2 + i] = (p.k * lag_input[i] - y[2 + i]) / p.tau;

  // antiphase chains of LF (8..10), LM (11..13) and LR (14..16); the last
  // stage on its own, so that the loop's count is even
  const double anti_input[8] = {y[0], y[8], y[9], y[4], y[11], y[12], y[7], y[14]};
  for (int i = 0; i < 8; ++i) yp[8 + i] = (k_anti * anti_input[i] - y[8 + i]) / tau_anti;
  yp[16] = (k_anti * y[15] - y[16]) / tau_anti;

  // lift filters (17..22) charge towards 5 while their leg is above the
  // threshold: LF, LM, LR, RF, RM, RR
  const double leg[6] = {y[0], y[4], y[7], y[10], y[13], y[16]};
  for (int i = 0; i < 6; ++i) yp[17 + i] = (lift_drive(p.thresh, leg[i]) - y[17 + i]) / tau_anti;
}
