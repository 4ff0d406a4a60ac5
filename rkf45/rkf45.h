// The Runge-Kutta-Fehlberg 4(5) integrator family: one Fehlberg step and the
// adaptive driver, in double (R8_) and single (R4_) precision.
//
// FLAG protocol: the caller starts with FLAG 1 (or -1 for single-step mode),
// then passes each returned FLAG back, acknowledging failures as the status
// constants below say. Each precision keeps one IntegratorState at module
// level between calls; the driver is therefore not reentrant, and a caller
// that changes problems starts again with 1 or -1.
#ifndef HEXAPOD_RKF45_RKF45_H
#define HEXAPOD_RKF45_RKF45_H

#include <cstddef>
#include <cstdint>

// yp = f(t, y): reads y, writes every component of yp; n is known to f
using DerivativeFunction = void (*)(double t, const double y[], double yp[]);
// the single-precision form, for R4_RKF45
using DerivativeFunctionR4 = void (*)(float t, const float y[], float yp[]);

// FLAG values: modes passed in
inline constexpr std::int32_t RKF45_START = 1;              // start, normal mode
inline constexpr std::int32_t RKF45_START_SINGLE_STEP = -1; // start, single-step mode
// success (also passed back to continue in that mode)
inline constexpr std::int32_t RKF45_REACHED = 2;         // t reached t_out exactly
inline constexpr std::int32_t RKF45_ONE_STEP = -2;       // single-step: one step accepted
// failures; the caller's answer in brackets
inline constexpr std::int32_t RKF45_RELERR_RAISED = 3;   // RELERR below floor, raised [3 or 2]
inline constexpr std::int32_t RKF45_TOO_MANY_EVALS = 4;  // more than 3000 evaluations [4 or 2]
inline constexpr std::int32_t RKF45_PURE_RELATIVE = 5;   // ABSERR = 0, a component 0 [5, ABSERR > 0]
inline constexpr std::int32_t RKF45_TOO_SMALL_STEP = 6;  // accuracy unreachable [2, a tolerance raised]
inline constexpr std::int32_t RKF45_CLOSE_OUTPUTS = 7;   // 100 calls with too close t_out [2]
inline constexpr std::int32_t RKF45_INVALID = 8;         // invalid input, nothing done

// what a driver remembers between calls, one instance per precision; the
// initial values (before any start) are in brackets
template <typename Real>
struct IntegratorStateOf {
  Real STEP_SIZE;                   // signed size of the next attempt [-1]
  std::int32_t CLOSE_OUTPUT_COUNT;  // calls with |h| >= 2|t_out - t| since a start or a 7 [-1]
  Real ABSERR_SAVE;                 // ABSERR of the last call that reached the RELERR floor test [-1]
  Real RELERR_SAVE;                 // RELERR of that call, as passed in [-1]
  std::int32_t EVAL_COUNT;          // evaluations since a start or an acknowledged 4 [-1]
  std::int32_t STEP_SIZE_SET;       // 0 from a start until h is chosen, then 1 [-1000]
  std::int32_t RESUME_FLAG;         // FLAG with which an acknowledging call resumes [-1000]
  std::int32_t KFLAG;               // that call's status when 3..6, else 0 [-1000]

  bool operator==(const IntegratorStateOf &) const = default;
};
using IntegratorState = IntegratorStateOf<double>;
using IntegratorStateR4 = IntegratorStateOf<float>;

// read-only views of the two drivers' memory
const IntegratorState &R8_RKF45_STATE();
const IntegratorStateR4 &R4_RKF45_STATE();

// one Fehlberg 4(5) step from (t, y) with yp = f(t, y) and signed step h:
// five evaluations of f; solution = fifth-order y(t + h); work2..work5 hold
// k3..k6, work1 the input state of stage 6. solution may be work1; the other
// vectors are distinct. y and yp are never written. For n_equations < 1 no
// component is touched, but f is still called five times.
void R8_FEHLBERG_STEP(DerivativeFunction f, int n_equations, const double y[], double t,
                      double h, const double yp[], double work1[], double work2[],
                      double work3[], double work4[], double work5[], double solution[]);
void R4_FEHLBERG_STEP(DerivativeFunctionR4 f, int n_equations, const float y[], float t,
                      float h, const float yp[], float work1[], float work2[],
                      float work3[], float work4[], float work5[], float solution[]);

// integrate y' = f(t, y) from *t to t_out; returns the new FLAG. y, yp and *t
// are the caller's between calls: yp stays f(*t, y). *RELERR may be raised to
// its floor. A call that breaks the protocol writes a fatal block (below) to
// standard error and ends the process with exit status 1.
std::int32_t R8_RKF45(DerivativeFunction f, int n_equations, double y[], double yp[],
                      double *t, double t_out, double *RELERR, double ABSERR,
                      std::int32_t FLAG);
std::int32_t R4_RKF45(DerivativeFunctionR4 f, int n_equations, float y[], float yp[],
                      float *t, float t_out, float *RELERR, float ABSERR,
                      std::int32_t FLAG);

// fatal blocks: RKF45_FATAL_BLANK, the member's header line, then the lines
// of one block; each line is one write to standard error
inline constexpr const char *RKF45_FATAL_BLANK = "\n";
inline constexpr const char *R8_RKF45_FATAL_HEADER = "R8_RKF45 - Fatal error!\n";
inline constexpr const char *R4_RKF45_FATAL_HEADER = "R4_RKF45 - Fatal error!\n";
// (i) FLAG 2 or -2 after a 5 while ABSERR is still 0
inline constexpr const char *RKF45_FATAL_PURE_RELATIVE[] = {
    "  KFLAG = 5 and ABSERR = 0.0.\n"};
// (ii) FLAG 2 or -2 after a 6 with neither tolerance raised
inline constexpr const char *RKF45_FATAL_TOLERANCES_NOT_RAISED[] = {
    "  KFLAG = 6 and\n",
    "  RELERR <= RELERR_SAVE and\n",
    "  ABSERR <= ABSERR_SAVE.\n"};
// (iii) FLAG 5 with ABSERR = 0, or 6, 7 or 8 passed back unchanged
inline constexpr const char *RKF45_FATAL_NOT_ACKNOWLEDGED[] = {
    "  Integration cannot be continued.\n",
    "  The user did not respond to the output value\n",
    "  FLAG = 5, 6, 7 or 8.\n"};
// the five work arrays of a call could not be obtained
inline constexpr const char *RKF45_FATAL_NO_WORK_ARRAYS[] = {
    "  Cannot obtain work arrays.\n"};

// work arrays: a call with at most RKF45_LOCAL_EQUATIONS equations keeps its
// five work arrays in its own stack frame; a larger one obtains them from
// the heap (malloc) and frees them before it returns.
inline constexpr int RKF45_LOCAL_EQUATIONS = 64;
// test seam: replace the heap source (obtain returns nullptr on failure;
// release frees what obtain gave). Both nullptr restores malloc and free.
using Rkf45Obtain = void *(*)(std::size_t bytes);
using Rkf45Release = void (*)(void *block);
void rkf45_set_work_memory(Rkf45Obtain obtain, Rkf45Release release);

// test seam: false makes the stage loops and the error test use the
// baseline instruction set even where the processor has wider vectors; true
// restores the choice by the processor. Returns whether wide vectors are in
// use now. The results are the same bits either way.
bool rkf45_set_wide_vectors(bool enabled);

// shared scalar helpers
double R8_EPSILON();                 // 2^-52
double R8_MAX(double x, double y);
double R8_MIN(double x, double y);
double R8_SIGN(double x);  // -1 for negative, +1 otherwise (zero included)
float R4_EPSILON();                  // 2^-23
float R4_MAX(float x, float y);
float R4_MIN(float x, float y);
float R4_SIGN(float x);

#endif
