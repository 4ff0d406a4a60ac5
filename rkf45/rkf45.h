// The Runge-Kutta-Fehlberg 4(5) integrator family: one Fehlberg step and the
// adaptive driver, in double (R8_) and single (R4_) precision.
//
// FLAG protocol: the caller starts with FLAG 1 (or -1 for single-step mode),
// then passes each returned FLAG back, acknowledging failures as the status
// table below says. Each precision keeps one IntegratorState at module level
// between calls; the driver is therefore not reentrant.
#ifndef HEXAPOD_RKF45_RKF45_H
#define HEXAPOD_RKF45_RKF45_H

#include <cstdint>

// yp = f(t, y): reads y, writes every component of yp; n is known to f
using DerivativeFunction = void (*)(double t, const double y[], double yp[]);
// the single-precision form, for R4_RKF45
using DerivativeFunctionR4 = void (*)(float t, const float y[], float yp[]);

// FLAG values: modes passed in
inline constexpr std::int32_t RKF45_START = 1;              // start, normal mode
inline constexpr std::int32_t RKF45_START_SINGLE_STEP = -1; // start, single-step mode
// success
inline constexpr std::int32_t RKF45_REACHED = 2;         // t reached t_out exactly
inline constexpr std::int32_t RKF45_ONE_STEP = -2;       // single-step: one step accepted
// failures
inline constexpr std::int32_t RKF45_RELERR_RAISED = 3;   // RELERR below floor, raised
inline constexpr std::int32_t RKF45_TOO_MANY_EVALS = 4;  // more than 3000 evaluations
inline constexpr std::int32_t RKF45_PURE_RELATIVE = 5;   // ABSERR = 0, a component 0
inline constexpr std::int32_t RKF45_TOO_SMALL_STEP = 6;  // accuracy cannot be reached
inline constexpr std::int32_t RKF45_CLOSE_OUTPUTS = 7;   // 100 calls with too close t_out
inline constexpr std::int32_t RKF45_INVALID = 8;         // invalid input, nothing done

// what a driver remembers between calls, one instance per precision
template <typename Real>
struct IntegratorStateOf {
  Real STEP_SIZE;                   // signed size of the next attempt
  std::int32_t CLOSE_OUTPUT_COUNT;  // calls with |h| >= 2|t_out - t| since start / 7
  Real ABSERR_SAVE;                 // ABSERR of the last call past the floor test
  Real RELERR_SAVE;                 // RELERR of that call, as passed in
  std::int32_t EVAL_COUNT;          // evaluations since start / acknowledged 4
  std::int32_t STEP_SIZE_SET;       // 0 from a start until h is chosen, then 1
  std::int32_t RESUME_FLAG;         // FLAG with which an acknowledging call resumes
  std::int32_t KFLAG;               // last failure status 3..6, or 0
};
using IntegratorState = IntegratorStateOf<double>;
using IntegratorStateR4 = IntegratorStateOf<float>;

// read-only views of the two drivers' memory
const IntegratorState &R8_RKF45_STATE();
const IntegratorStateR4 &R4_RKF45_STATE();

// one Fehlberg 4(5) step from (t, y) with yp = f(t, y) and signed step h:
// five evaluations of f; solution = fifth-order y(t + h); work2..work5 hold
// k3..k6. solution may be work1. y and yp are never written.
void R8_FEHLBERG_STEP(DerivativeFunction f, int n_equations, const double y[], double t,
                      double h, const double yp[], double work1[], double work2[],
                      double work3[], double work4[], double work5[], double solution[]);
void R4_FEHLBERG_STEP(DerivativeFunctionR4 f, int n_equations, const float y[], float t,
                      float h, const float yp[], float work1[], float work2[],
                      float work3[], float work4[], float work5[], float solution[]);

// integrate y' = f(t, y) from *t to t_out; returns the new FLAG
std::int32_t R8_RKF45(DerivativeFunction f, int n_equations, double y[], double yp[],
                      double *t, double t_out, double *RELERR, double ABSERR,
                      std::int32_t FLAG);
std::int32_t R4_RKF45(DerivativeFunctionR4 f, int n_equations, float y[], float yp[],
                      float *t, float t_out, float *RELERR, float ABSERR,
                      std::int32_t FLAG);

// shared scalar helpers
double R8_EPSILON();
double R8_MAX(double x, double y);
double R8_MIN(double x, double y);
double R8_SIGN(double x);  // -1 for negative, +1 otherwise (zero included)
float R4_EPSILON();
float R4_MAX(float x, float y);
float R4_MIN(float x, float y);
float R4_SIGN(float x);

#endif
