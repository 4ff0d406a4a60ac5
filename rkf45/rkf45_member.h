// The two members of the integrator family behind one name, for code that
// runs the same calls on both precisions (tests, fuzzers, benchmarks):
// Rkf45Member<double> is R8_, Rkf45Member<float> is R4_. Each holds the
// member's entry points, its state view and the facts that set it apart,
// with the values the protocol states (not read from the implementation).
#ifndef HEXAPOD_RKF45_RKF45_MEMBER_H
#define HEXAPOD_RKF45_RKF45_MEMBER_H

#include <cstdint>

#include "rkf45/rkf45.h"

template <typename Real>
struct Rkf45Member;

template <>
struct Rkf45Member<double> {
  using State = IntegratorState;
  using Function = DerivativeFunction;
  static constexpr const char *NAME = "R8_RKF45";
  static constexpr const char *FATAL_HEADER = R8_RKF45_FATAL_HEADER;
  // 2 eps + 1e-12, the lowest RELERR the driver accepts
  static constexpr double RELERR_FLOOR = 1.00044408920985e-12;
  // 26 eps: the smallest step relative to |t|
  static constexpr double STEP_FLOOR = 5.773159728050814e-15;

  static std::int32_t rkf45(Function f, int n, double y[], double yp[], double *t, double t_out,
                            double *RELERR, double ABSERR, std::int32_t FLAG) {
    return R8_RKF45(f, n, y, yp, t, t_out, RELERR, ABSERR, FLAG);
  }
  static void step(Function f, int n, const double y[], double t, double h, const double yp[],
                   double work1[], double work2[], double work3[], double work4[],
                   double work5[], double solution[]) {
    R8_FEHLBERG_STEP(f, n, y, t, h, yp, work1, work2, work3, work4, work5, solution);
  }
  static const State &state() { return R8_RKF45_STATE(); }
};

template <>
struct Rkf45Member<float> {
  using State = IntegratorStateR4;
  using Function = DerivativeFunctionR4;
  static constexpr const char *NAME = "R4_RKF45";
  static constexpr const char *FATAL_HEADER = R4_RKF45_FATAL_HEADER;
  // 2 eps + 1e-12 rounded to single
  static constexpr float RELERR_FLOOR = 2.3841957e-7f;
  // 26 eps = 13 * 2^-22
  static constexpr float STEP_FLOOR = 3.0994415e-6f;

  static std::int32_t rkf45(Function f, int n, float y[], float yp[], float *t, float t_out,
                            float *RELERR, float ABSERR, std::int32_t FLAG) {
    return R4_RKF45(f, n, y, yp, t, t_out, RELERR, ABSERR, FLAG);
  }
  static void step(Function f, int n, const float y[], float t, float h, const float yp[],
                   float work1[], float work2[], float work3[], float work4[], float work5[],
                   float solution[]) {
    R4_FEHLBERG_STEP(f, n, y, t, h, yp, work1, work2, work3, work4, work5, solution);
  }
  static const State &state() { return R4_RKF45_STATE(); }
};

#endif
