// The oscillator network's derivative function and its parameter block.
// The parameters are module-level because the integrator's callback has no
// context argument; start-up writes them once, every evaluation reads them.
#include "cpg/cpg.h"

#include <cmath>

namespace {

CpgParameters parameters{};  // zero from process start

// drive of a lift filter: 5 while its leg is strictly above the threshold
// (a source equal to thresh, or NaN, gives 0)
inline double lift_drive(double thresh, double source) {
  return thresh < source ? 5.0 : 0.0;
}

}  // namespace

void cpg_set_parameters(double alpha, double mu, double omega, double tau,
                        double k, double thresh) {
  parameters = CpgParameters{alpha, mu, omega, tau, k, thresh};
}

const CpgParameters &cpg_parameters() { return parameters; }

void cpg_derivatives(double /*t*/, const double y[], double yp[]) {
  const CpgParameters &p = parameters;

  // hopf oscillator: the radial factor uses the square of the square root
  const double x = y[0];
  const double v = y[1];
  const double s = x * x + v * v;
  const double r = std::sqrt(s);
  const double r2 = r * r;
  const double a = (p.mu - r2) * p.alpha;
  yp[0] = a * x - v * p.omega;
  yp[1] = a * v + x * p.omega;

  // lag chain: six stages in series, fed by the oscillator
  yp[2] = (p.k * y[0] - y[2]) / p.tau;
  for (int i = 3; i <= 7; ++i) yp[i] = (p.k * y[i - 1] - y[i]) / p.tau;

  // antiphase constants, from the stored omega on every call; for omega = pi
  // tau_anti*omega = sqrt(3) and k_anti = 2 up to rounding (delay pi/3, gain 1)
  const double tau_anti = CPG_SQRT3_LITERAL / p.omega;
  const double k_anti = std::sqrt(((tau_anti * tau_anti) * p.omega) * p.omega + 1.0);

  // antiphase chains of LF (8..10), LM (11..13) and LR (14..16)
  yp[8] = (k_anti * y[0] - y[8]) / tau_anti;
  yp[9] = (k_anti * y[8] - y[9]) / tau_anti;
  yp[10] = (k_anti * y[9] - y[10]) / tau_anti;
  yp[11] = (k_anti * y[4] - y[11]) / tau_anti;
  yp[12] = (k_anti * y[11] - y[12]) / tau_anti;
  yp[13] = (k_anti * y[12] - y[13]) / tau_anti;
  yp[14] = (k_anti * y[7] - y[14]) / tau_anti;
  yp[15] = (k_anti * y[14] - y[15]) / tau_anti;
  yp[16] = (k_anti * y[15] - y[16]) / tau_anti;

  // lift filters charge towards 5 while their leg is above the threshold
  yp[17] = (lift_drive(p.thresh, y[0]) - y[17]) / tau_anti;
  yp[18] = (lift_drive(p.thresh, y[4]) - y[18]) / tau_anti;
  yp[19] = (lift_drive(p.thresh, y[7]) - y[19]) / tau_anti;
  yp[20] = (lift_drive(p.thresh, y[10]) - y[20]) / tau_anti;
  yp[21] = (lift_drive(p.thresh, y[13]) - y[21]) / tau_anti;
  yp[22] = (lift_drive(p.thresh, y[16]) - y[22]) / tau_anti;
}
