// The Runge-Kutta-Fehlberg 4(5) family: the adaptive driver and the Fehlberg
// step, one template core each behind the R8_ (double) and R4_ (single) entry
// points. Owns the two drivers' IntegratorState; the stage loops, the error
// test and their AVX2 compilation are in rkf45_kernels.h.
//
// FLAG protocol. A call validates its input (8 on a bad one, nothing
// changed), then applies the continuation rules to the FLAG passed in:
//   1 / -1   start (evaluate yp, clear the counters, choose a first h)
//   2 / -2   continue; mode by the sign. After a 3 this repeats the refused
//            call, after a start that found t = t_out it takes that start's
//            sign, after a 4 it clears the evaluation count; after a 5 with
//            ABSERR still 0, or after a 6 with no tolerance raised, it is
//            fatal
//   3, 4, 5  acknowledge a 3, a 4 (count cleared) or a 5 (only with
//            ABSERR > 0): resume with RESUME_FLAG
//   6, 7, 8  (and 5 with ABSERR = 0) passed back unchanged: fatal
// A call is in single-step mode when the FLAG the rules leave is negative.
//
// What IntegratorState remembers, per precision, for the whole process:
// STEP_SIZE is the signed size of the next attempt, carried from call to
// call; EVAL_COUNT and CLOSE_OUTPUT_COUNT run across calls (cleared by a
// start, by an acknowledged 4, by returning 7); STEP_SIZE_SET is 0 only
// between a start that found t = t_out and the call that chooses h.
// KFLAG, RELERR_SAVE, ABSERR_SAVE and RESUME_FLAG are rewritten by every call
// that gets past the continuation rules, and left alone by one that returns
// 8 from them or ends the process. RESUME_FLAG is 2 or -2, the start's sign,
// once a first step size has been chosen.
#include "rkf45/rkf45.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "output/format.h"
#include "rkf45/rkf45_kernels.h"

namespace {

// ---------------------------------------------------------------------------
// precision-specific facts, all in one place

template <typename Real>
struct Precision;

template <>
struct Precision<double> {
  using Function = DerivativeFunction;
  static constexpr double EPS = 0x1p-52;
  // 2 eps + 1e-12, the lowest RELERR the driver accepts
  static constexpr double RELERR_FLOOR = 1.00044408920985e-12;
  // 26 eps: the smallest step relative to |t|
  static constexpr double STEP_FLOOR = 5.773159728050814e-15;
  // the step factor after a rejection with E >= 59049
  static constexpr double REJECTION_CUT = 0.1;
  static constexpr const char *FATAL_HEADER = R8_RKF45_FATAL_HEADER;
};

template <>
struct Precision<float> {
  using Function = DerivativeFunctionR4;
  static constexpr float EPS = 0x1p-23f;
  // 2 eps + 1e-12 rounded to single; RELERR is compared with it in single
  static constexpr float RELERR_FLOOR = 2.3841957e-7f;
  // 26 eps = 13 * 2^-22, exact in single
  static constexpr float STEP_FLOOR = 3.0994415e-6f;
  // 0.1 rounded to single (0.10000000149011612)
  static constexpr float REJECTION_CUT = 0.1f;
  static constexpr const char *FATAL_HEADER = R4_RKF45_FATAL_HEADER;
};

// shared by both precisions: 59049 = 9^5, where the factor 0.9 / E^0.2
// reaches 0.1; 0.0001889568 = 0.18^5, where it reaches 5
constexpr double REJECTION_CUT_RATIO = 59049.0;
constexpr double GROWTH_CAP_RATIO = 0.0001889568;
// more evaluations than this since a start or a clearing end the call with 4
constexpr std::int32_t EVAL_LIMIT = 3000;
// the 100th counted close-output call returns 7
constexpr std::int32_t CLOSE_OUTPUT_LIMIT = 100;

// each driver's memory, with the initial values it has before any start
IntegratorState r8_state = {.STEP_SIZE = -1.0, .CLOSE_OUTPUT_COUNT = -1, .ABSERR_SAVE = -1.0,
                            .RELERR_SAVE = -1.0, .EVAL_COUNT = -1, .STEP_SIZE_SET = -1000,
                            .RESUME_FLAG = -1000, .KFLAG = -1000};
IntegratorStateR4 r4_state = {.STEP_SIZE = -1.0f, .CLOSE_OUTPUT_COUNT = -1, .ABSERR_SAVE = -1.0f,
                              .RELERR_SAVE = -1.0f, .EVAL_COUNT = -1, .STEP_SIZE_SET = -1000,
                              .RESUME_FLAG = -1000, .KFLAG = -1000};

// the heap source of large work arrays (a test may replace it)
void *heap_obtain(std::size_t bytes) { return std::malloc(bytes); }
void heap_release(void *block) { std::free(block); }
Rkf45Obtain work_obtain = heap_obtain;
Rkf45Release work_release = heap_release;

template <typename Real>
std::int32_t rkf45(IntegratorStateOf<Real> &s, typename Precision<Real>::Function f, int n,
                   Real y[], Real yp[], Real *t, Real t_out, Real *RELERR, Real ABSERR,
                   std::int32_t FLAG);

}  // namespace

// ---------------------------------------------------------------------------
// public entry points

std::int32_t R8_RKF45(DerivativeFunction f, int n_equations, double y[], double yp[],
                      double *t, double t_out, double *RELERR, double ABSERR,
                      std::int32_t FLAG) {
  return rkf45<double>(r8_state, f, n_equations, y, yp, t, t_out, RELERR, ABSERR, FLAG);
}

std::int32_t R4_RKF45(DerivativeFunctionR4 f, int n_equations, float y[], float yp[],
                      float *t, float t_out, float *RELERR, float ABSERR,
                      std::int32_t FLAG) {
  return rkf45<float>(r4_state, f, n_equations, y, yp, t, t_out, RELERR, ABSERR, FLAG);
}

void R8_FEHLBERG_STEP(DerivativeFunction f, int n_equations, const double y[], double t,
                      double h, const double yp[], double work1[], double work2[],
                      double work3[], double work4[], double work5[], double solution[]) {
  rkf45_kernels::fehlberg_step(f, n_equations, y, t, h, yp, work1, work2, work3, work4, work5,
                               solution);
}

void R4_FEHLBERG_STEP(DerivativeFunctionR4 f, int n_equations, const float y[], float t,
                      float h, const float yp[], float work1[], float work2[],
                      float work3[], float work4[], float work5[], float solution[]) {
  rkf45_kernels::fehlberg_step(f, n_equations, y, t, h, yp, work1, work2, work3, work4, work5,
                               solution);
}

const IntegratorState &R8_RKF45_STATE() { return r8_state; }
const IntegratorStateR4 &R4_RKF45_STATE() { return r4_state; }

void rkf45_set_work_memory(Rkf45Obtain obtain, Rkf45Release release) {
  work_obtain = obtain ? obtain : heap_obtain;
  work_release = release ? release : heap_release;
}

bool rkf45_set_wide_vectors(bool enabled) { return rkf45_kernels::allow_wide_vectors(enabled); }

double R8_EPSILON() { return Precision<double>::EPS; }
double R8_MAX(double x, double y) { return x < y ? y : x; }
double R8_MIN(double x, double y) { return y < x ? y : x; }
double R8_SIGN(double x) { return x < 0.0 ? -1.0 : 1.0; }
float R4_EPSILON() { return Precision<float>::EPS; }
float R4_MAX(float x, float y) { return x < y ? y : x; }
float R4_MIN(float x, float y) { return y < x ? y : x; }
float R4_SIGN(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// ---------------------------------------------------------------------------
// the driver

namespace {

// the scalar helpers by precision, for the template core
inline double larger(double x, double y) { return R8_MAX(x, y); }
inline float larger(float x, float y) { return R4_MAX(x, y); }
inline double smaller(double x, double y) { return R8_MIN(x, y); }
inline float smaller(float x, float y) { return R4_MIN(x, y); }
inline double sign_of(double x) { return R8_SIGN(x); }
inline float sign_of(float x) { return R4_SIGN(x); }

// the lines of a fatal block, one write each, then exit status 1
[[noreturn]] void fatal_block(const char *header, std::span<const char *const> lines) {
  format_write(stderr, RKF45_FATAL_BLANK);
  format_write(stderr, header);
  for (const char *line : lines) format_write(stderr, line);
  std::exit(1);
}

// what the continuation rules leave: the call is refused with 8, or runs
// with this FLAG, as a start or not
struct Continuation {
  bool refused;
  bool start;
  std::int32_t FLAG;
};

// The continuation rules, between the FLAG passed in and the call that
// runs. Fatal cases end the process here; nothing else is changed but
// EVAL_COUNT, cleared by an acknowledged 4.
template <typename Real>
Continuation continuation_rules(IntegratorStateOf<Real> &s, std::int32_t FLAG, Real t, Real t_out,
                                Real RELERR, Real ABSERR) {
  using P = Precision<Real>;
  const Real zero = Real(0);
  if (FLAG == RKF45_START || FLAG == RKF45_START_SINGLE_STEP) return {false, true, FLAG};

  // 1. nothing to integrate, unless repeating a refused call
  if (t == t_out && s.KFLAG != RKF45_RELERR_RAISED) return {true, false, FLAG};

  // 2. continuing (2 or -2): the first rule that fits
  if (FLAG == RKF45_REACHED || FLAG == RKF45_ONE_STEP) {
    if (s.KFLAG == RKF45_RELERR_RAISED) {
      return {false, std::abs(s.RESUME_FLAG) == 1, s.RESUME_FLAG};  // repeat the refused call
    }
    if (s.STEP_SIZE_SET == 0) {
      return {false, false, s.RESUME_FLAG};  // the sign of the start that found t = t_out
    }
    if (s.KFLAG == RKF45_TOO_MANY_EVALS) {
      s.EVAL_COUNT = 0;
    } else if (s.KFLAG == RKF45_PURE_RELATIVE && ABSERR == zero) {
      fatal_block(P::FATAL_HEADER, RKF45_FATAL_PURE_RELATIVE);
    } else if (s.KFLAG == RKF45_TOO_SMALL_STEP && RELERR <= s.RELERR_SAVE &&
               ABSERR <= s.ABSERR_SAVE) {
      fatal_block(P::FATAL_HEADER, RKF45_FATAL_TOLERANCES_NOT_RAISED);
    }
    return {false, false, FLAG};
  }

  // 3.-5. acknowledgements of a 3, a 4 (the count cleared) or a 5 (only with
  // ABSERR > 0) resume the remembered mode; 6. anything else is fatal
  if (FLAG == RKF45_TOO_MANY_EVALS) {
    s.EVAL_COUNT = 0;
  } else if (!(FLAG == RKF45_RELERR_RAISED || (FLAG == RKF45_PURE_RELATIVE && ABSERR > zero))) {
    fatal_block(P::FATAL_HEADER, RKF45_FATAL_NOT_ACKNOWLEDGED);
  }
  return {false, s.KFLAG == RKF45_RELERR_RAISED && std::abs(s.RESUME_FLAG) == 1, s.RESUME_FLAG};
}

// the five work arrays of one call, n components each: in the frame for
// small systems, else from the heap; released when the call returns
template <typename Real>
class WorkArrays {
 public:
  explicit WorkArrays(int n) : n_(n) {
    if (n <= RKF45_LOCAL_EQUATIONS) {
      base_ = local_;
    } else {
      base_ = static_cast<Real *>(work_obtain(std::size_t(5) * std::size_t(n) * sizeof(Real)));
      if (base_ == nullptr) fatal_block(Precision<Real>::FATAL_HEADER, RKF45_FATAL_NO_WORK_ARRAYS);
    }
  }
  ~WorkArrays() {
    if (base_ != local_) work_release(base_);
  }
  WorkArrays(const WorkArrays &) = delete;
  WorkArrays &operator=(const WorkArrays &) = delete;

  // work1 .. work5 as k = 1 .. 5
  Real *operator()(int k) { return base_ + std::size_t(k - 1) * std::size_t(n_); }

 private:
  int n_;
  Real *base_;
  Real local_[5 * RKF45_LOCAL_EQUATIONS];  // contents never read before written
};

// 0.9 / E^0.2: the fifth root (double) is rounded to Real, 0.9 is divided by
// it in double, and the quotient rounded to Real (no-ops for double)
template <typename Real>
Real step_factor(Real E) {
  const Real root = Real(std::pow(double(E), 0.2));
  return Real(0.9 / double(root));
}

// the first step size, from the derivative the start stored in yp.
// Per component the tolerance is formed in double and rounded to Real; the
// fifth power of h and its product with |yp[k]| are double; the quotient
// under the root is Real, the root double, rounded to Real.
template <typename Real>
Real first_step_size(int n, const Real y[], const Real yp[], Real t, Real dt, Real RELERR,
                     Real ABSERR) {
  Real h = std::fabs(dt);
  bool any_tolerance = false;
  for (int k = 0; k < n; ++k) {
    const Real tol = Real(std::fabs(double(y[k])) * double(RELERR) + double(ABSERR));
    if (tol > Real(0)) {
      any_tolerance = true;
      if (std::pow(double(h), 5.0) * std::fabs(double(yp[k])) > double(tol)) {
        h = Real(std::pow(double(tol / std::fabs(yp[k])), 0.2));
      }
    }
  }
  const Real h_floor = Precision<Real>::STEP_FLOOR * larger(std::fabs(t), std::fabs(dt));
  return any_tolerance ? larger(h, h_floor) : h_floor;
}

// One driver call. Real arithmetic unless noted: for single precision the
// difference dt = t_out - t is a float, widened to double only for the three
// comparisons |h| >= 2|dt|, |dt| < 2|h| and |dt| <= 26 eps |t|; h_min and
// the short step y + dt yp are float; w, e and E are formed in double and
// rounded once; e/w and the running maximum are float.
template <typename Real>
std::int32_t rkf45(IntegratorStateOf<Real> &s, typename Precision<Real>::Function f, int n,
                   Real y[], Real yp[], Real *t, Real t_out, Real *RELERR, Real ABSERR,
                   std::int32_t FLAG) {
  using P = Precision<Real>;
  const Real zero = Real(0);

  // 1. validation: refuse at once, changing nothing
  if (n < 1 || *RELERR < zero || ABSERR < zero || FLAG < -2 || FLAG > 8 || FLAG == 0) {
    return RKF45_INVALID;
  }

  // 2. continuation rules
  const Continuation c = continuation_rules(s, FLAG, *t, t_out, *RELERR, ABSERR);
  if (c.refused) return RKF45_INVALID;
  FLAG = c.FLAG;

  // 3. common entry: remember this call
  s.KFLAG = 0;
  s.RELERR_SAVE = *RELERR;
  s.ABSERR_SAVE = ABSERR;
  s.RESUME_FLAG = FLAG;

  // 3.1 RELERR floor (compared in the driver's own precision)
  if (*RELERR < P::RELERR_FLOOR) {
    *RELERR = P::RELERR_FLOOR;
    s.KFLAG = RKF45_RELERR_RAISED;
    return RKF45_RELERR_RAISED;
  }

  // 3.2 the work arrays, released on every return from here on
  Real dt = t_out - *t;
  WorkArrays<Real> work(n);

  // 3.3 a start evaluates yp at (t, y) and clears the counters
  if (c.start) {
    s.STEP_SIZE_SET = 0;
    s.CLOSE_OUTPUT_COUNT = 0;
    f(*t, y, yp);
    s.EVAL_COUNT = 1;
    if (*t == t_out) return RKF45_REACHED;
  }

  // 3.4 the step size: chosen once after a start, else carried over
  Real h;
  if (s.STEP_SIZE_SET == 0) {
    h = first_step_size(n, y, yp, *t, dt, *RELERR, ABSERR);
    s.STEP_SIZE_SET = 1;
    s.RESUME_FLAG = FLAG < 0 ? RKF45_ONE_STEP : RKF45_REACHED;
  } else {
    h = std::fabs(s.STEP_SIZE);
  }
  s.STEP_SIZE = dt < zero ? -h : h;

  // 3.5 close outputs: count calls whose step is at least twice the interval
  // (compared in double); the 100th returns 7 before integrating anything
  if (std::fabs(double(s.STEP_SIZE)) >= 2.0 * std::fabs(double(dt))) {
    s.CLOSE_OUTPUT_COUNT += 1;
    if (s.CLOSE_OUTPUT_COUNT == CLOSE_OUTPUT_LIMIT) {
      s.CLOSE_OUTPUT_COUNT = 0;
      return RKF45_CLOSE_OUTPUTS;
    }
  }

  // 3.6 an output time within 26 eps |t| takes no step: one Euler move
  // (the comparison in double, the move in Real)
  if (std::fabs(double(dt)) <= double(P::STEP_FLOOR) * std::fabs(double(*t))) {
    *t = t_out;
    for (int k = 0; k < n; ++k) y[k] = y[k] + dt * yp[k];
    f(*t, y, yp);
    s.EVAL_COUNT += 1;
    return RKF45_REACHED;
  }

  // 4. step loop: one accepted step per pass
  Real *const work1 = work(1);  // work2..work5 follow it, n components each
  const Real r = Real(2) / *RELERR;
  const Real a = ABSERR * r;
  for (;;) {
    // 4.1 this pass's distance and smallest step
    dt = t_out - *t;
    const Real h_min = P::STEP_FLOOR * std::fabs(*t);

    // 4.2 the landing rule: land when within the step, halve the rest when
    // within two steps (the first comparison in double)
    bool lands = false;
    if (std::fabs(double(dt)) < 2.0 * std::fabs(double(s.STEP_SIZE))) {
      if (std::fabs(dt) <= std::fabs(s.STEP_SIZE)) {
        s.STEP_SIZE = dt;
        lands = true;
      } else {
        s.STEP_SIZE = Real(0.5) * dt;
      }
    }

    // 4.3 attempts until one is accepted
    bool rejected = false;
    Real E;
    for (;;) {
      // 4.3.1 the evaluation limit
      if (s.EVAL_COUNT > EVAL_LIMIT) {
        s.KFLAG = RKF45_TOO_MANY_EVALS;
        return RKF45_TOO_MANY_EVALS;
      }

      // 4.3.2 one attempt: work1 = candidate, work2..work5 = k3..k6, and M,
      // the largest error-to-weight ratio in component order (the first
      // weight w <= 0 ends the call with 5)
      Real M;
      const rkf45_kernels::Scan scan =
          rkf45_kernels::fehlberg_attempt(f, n, y, *t, s.STEP_SIZE, yp, work1, a, &M);
      s.EVAL_COUNT += 5;
      if (scan == rkf45_kernels::Scan::NOT_POSITIVE_WEIGHT) {
        s.KFLAG = RKF45_PURE_RELATIVE;
        return RKF45_PURE_RELATIVE;
      }

      // 4.3.3 the scaled estimate, in double, multiplied and divided in this
      // order; E <= 1 accepts (a NaN E rejects)
      E = Real(double(M) * std::fabs(double(s.STEP_SIZE)) * double(r) / 752400.0);
      if (E <= Real(1)) break;

      // 4.3.4 rejection: shrink by 0.9 / E^0.2, at most to a tenth (a NaN E
      // takes the tenth); below h_min the accuracy cannot be reached
      // widened explicitly: for float E this equals the comparison in float,
      // since 59049 is exact in float
      if (double(E) < REJECTION_CUT_RATIO) {
        s.STEP_SIZE = s.STEP_SIZE * step_factor(E);
      } else {
        s.STEP_SIZE = s.STEP_SIZE * P::REJECTION_CUT;
      }
      if (std::fabs(s.STEP_SIZE) < h_min) {
        s.KFLAG = RKF45_TOO_SMALL_STEP;
        return RKF45_TOO_SMALL_STEP;
      }
      lands = false;
      rejected = true;
    }

    // 4.4 acceptance: advance, and evaluate the new yp (stage 1 of the next)
    *t = *t + s.STEP_SIZE;
    rkf45_kernels::copy_state(n, work1, y);
    f(*t, y, yp);
    s.EVAL_COUNT += 1;

    // 4.5 the next step size: grow by 0.9 / E^0.2, at most 5, at most 1
    // after a rejection, never below h_min
    // widened explicitly: for float E this equals the comparison in float,
    // since 0.0001889568 rounds down to a float with no float between the two
    Real q = double(E) > GROWTH_CAP_RATIO ? step_factor(E) : Real(5);
    if (rejected) q = smaller(q, Real(1));
    s.STEP_SIZE = sign_of(s.STEP_SIZE) * larger(q * std::fabs(s.STEP_SIZE), h_min);

    // 4.6 the landing step ends exactly on t_out (yp was evaluated at the
    // sum t + STEP_SIZE); single-step mode returns after every step
    if (lands) {
      *t = t_out;
      return RKF45_REACHED;
    }
    if (FLAG < 0) return RKF45_ONE_STEP;
  }
}

}  // namespace
