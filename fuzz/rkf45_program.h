// Drives R8_RKF45 or R4_RKF45 from a byte string: a start, then up to
// CALLS_MAX further calls whose FLAG, output time and tolerances the bytes
// choose (a burst repeats one output interval for up to 127 calls, enough to
// reach the 100 close calls of a 7), until EVALUATIONS_MAX evaluations, on one of a few small systems (some return inf or NaN, one more
// than RKF45_LOCAL_EQUATIONS equations long so the work arrays come from the
// heap). Every call stays on the driver's non-fatal side: a FLAG that the
// continuation rules would answer with a fatal block is replaced by the
// caller's proper answer. After each call the facts that its status promises
// are checked; a broken one is reported on standard error and aborts.
//
// The driver's memory is module-level and survives from one program to the
// next; each program opens with a start that passes the RELERR floor test,
// which rewrites every field a later call reads, so a program's outcome
// depends on its bytes alone.
#ifndef HEXAPOD_FUZZ_RKF45_PROGRAM_H
#define HEXAPOD_FUZZ_RKF45_PROGRAM_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz/bytes.h"
#include "rkf45/rkf45.h"
#include "rkf45/rkf45_member.h"

#if defined(__clang__)
#define NOT_TRACED __attribute__((no_sanitize("coverage")))
#else
#define NOT_TRACED
#endif

namespace rkf45_program {

// calls after the opening start, and the evaluations of one program (about
// twenty calls that run into the evaluation limit)
inline constexpr int CALLS_MAX = 256;
inline constexpr long EVALUATIONS_MAX = 60000;
// the most evaluations one call can make: its start's one, then attempts of
// five and acceptances of one until the count exceeds 3000
inline constexpr long CALL_EVALUATIONS_MAX = 3006;

// ---------------------------------------------------------------------------
// the two precisions, as a program calls them

template <typename Real>
using Driver = Rkf45Member<Real>;

// any bit pattern of the precision
template <typename Real>
Real any_bits(Bytes &in);
template <>
inline double any_bits<double>(Bytes &in) {
  return in.any_double();
}
template <>
inline float any_bits<float>(Bytes &in) {
  return in.any_float();
}

// ---------------------------------------------------------------------------
// the continuation rules, from the caller's side: true when a call with this
// FLAG would end the process with a fatal block

template <typename Real>
bool would_be_fatal(const typename Driver<Real>::State &s, std::int32_t FLAG, int n, Real RELERR,
                    Real ABSERR, Real t, Real t_out) {
  const Real zero = 0;
  // validation refuses with 8 first
  if (n < 1 || RELERR < zero || ABSERR < zero || FLAG < -2 || FLAG > 8 || FLAG == 0) return false;
  if (FLAG == 1 || FLAG == -1) return false;
  // nothing to integrate: 8 again, unless repeating a refused call
  if (t == t_out && s.KFLAG != RKF45_RELERR_RAISED) return false;
  if (FLAG == 2 || FLAG == -2) {
    if (s.KFLAG == RKF45_RELERR_RAISED || s.STEP_SIZE_SET == 0 ||
        s.KFLAG == RKF45_TOO_MANY_EVALS)
      return false;
    if (s.KFLAG == RKF45_PURE_RELATIVE) return ABSERR == zero;
    if (s.KFLAG == RKF45_TOO_SMALL_STEP) return RELERR <= s.RELERR_SAVE && ABSERR <= s.ABSERR_SAVE;
    return false;
  }
  if (FLAG == 3 || FLAG == 4) return false;
  if (FLAG == 5) return !(ABSERR > zero);
  return true;  // 6, 7, 8 passed back
}

// ---------------------------------------------------------------------------
// the systems, y' = f(t, y) with n components; f reads its setting here

enum class Kind : int {
  Zero,        // y' = 0
  Linear,      // y'_i = a y_i + b y_(i+1) + c
  Oscillator,  // pairs (y, y') of harmonic oscillators
  Logistic,    // y' = a y (1 - y / b)
  BlowUp,      // y' = y^2 + c: finite-time blow-up to inf
  NaNAfter,    // linear until nan_after evaluations, then NaN
  Infinite,    // every derivative +-inf
  Stiff,       // y' = -a (y - cos t)
  Singular,    // y' = 1 / (t - c): infinite at t = c
  COUNT
};

template <typename Real>
struct System {
  static inline Kind kind = Kind::Zero;
  static inline int n = 1;
  static inline Real a = 0, b = 0, c = 0;
  static inline long nan_after = 0;
  static inline long evaluations = 0;

  // yp = f(t, y), n each; not traced for the fuzzer (its loop and branch
  // comparisons would cost most of the time and tell it nothing)
  NOT_TRACED static void f(Real t, const Real y[], Real yp[]) {
    ++evaluations;
    constexpr Real inf = std::numeric_limits<Real>::infinity();
    for (int i = 0; i < n; ++i) {
      const Real next = y[(i + 1) % n];
      switch (kind) {
        case Kind::Zero: yp[i] = 0; break;
        case Kind::Linear: yp[i] = a * y[i] + b * next + c; break;
        case Kind::Oscillator:
          yp[i] = (i % 2 == 0) ? (i + 1 < n ? y[i + 1] : -y[i]) : -y[i - 1];
          break;
        case Kind::Logistic: yp[i] = a * y[i] * (Real(1) - y[i] / b); break;
        case Kind::BlowUp: yp[i] = y[i] * y[i] + c; break;
        case Kind::NaNAfter:
          yp[i] = evaluations > nan_after ? std::numeric_limits<Real>::quiet_NaN() : a * y[i] + c;
          break;
        case Kind::Infinite: yp[i] = (i % 2 == 0) ? inf : -inf; break;
        case Kind::Stiff: yp[i] = -a * (y[i] - std::cos(t)); break;
        case Kind::Singular: yp[i] = Real(1) / (t - c); break;
        case Kind::COUNT: break;
      }
    }
  }
};

// ---------------------------------------------------------------------------
// values a program chooses

// zero, small multiples of 1/8, large ones, or any bit pattern
template <typename Real>
Real value(Bytes &in) {
  const std::uint8_t how = in.byte();
  if (how < 32) return 0;
  if (how < 176) return Real(static_cast<std::int8_t>(in.byte())) / Real(8);
  if (how < 208) return Real(static_cast<std::int8_t>(in.byte())) * Real(1000);
  return any_bits<Real>(in);
}

// a tolerance: 0, a power of ten, any bit pattern (negative and NaN too)
template <typename Real>
Real tolerance(Bytes &in) {
  const std::uint8_t how = in.byte();
  if (how < 16) return 0;
  if (how < 200) return Real(std::pow(10.0, -static_cast<double>(in.byte() % 16)));
  if (how < 216) return -Real(std::pow(10.0, -static_cast<double>(in.byte() % 16)));
  return any_bits<Real>(in);
}

// the next output time from t: a control period, a short or long way
// forwards or backwards, t itself, within 26 eps |t|, or anything at all
template <typename Real>
Real next_time(Bytes &in, Real t) {
  switch (in.byte() % 8) {
    case 0: return t + Real(0.016);
    case 1: return t + Real(static_cast<std::int8_t>(in.byte())) / Real(16);
    case 2: return t;
    case 3: return t + t * Real(in.byte() % 8) * std::numeric_limits<Real>::epsilon();
    case 4: return t + Real(std::pow(10.0, static_cast<double>(in.byte() % 10)));
    case 5: return t - Real(std::pow(10.0, -static_cast<double>(in.byte() % 10)));
    case 6: return t + Real(std::pow(10.0, -static_cast<double>(in.byte() % 18)));
    default: return any_bits<Real>(in);
  }
}

// ---------------------------------------------------------------------------
// one program

template <typename Real>
bool same_bits(const Real &x, const Real &y) {
  return std::memcmp(&x, &y, sizeof(Real)) == 0;
}

template <typename Real>
bool same_bits(const std::vector<Real> &x, const std::vector<Real> &y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(Real)) == 0;
}

template <typename State>
bool same_state(const State &x, const State &y) {
  return same_bits(x.STEP_SIZE, y.STEP_SIZE) && x.CLOSE_OUTPUT_COUNT == y.CLOSE_OUTPUT_COUNT &&
         same_bits(x.ABSERR_SAVE, y.ABSERR_SAVE) && same_bits(x.RELERR_SAVE, y.RELERR_SAVE) &&
         x.EVAL_COUNT == y.EVAL_COUNT && x.STEP_SIZE_SET == y.STEP_SIZE_SET &&
         x.RESUME_FLAG == y.RESUME_FLAG && x.KFLAG == y.KFLAG;
}

// everything a call is made with; the observer of run() may repeat the call
// with another FLAG (in a child process: the driver's memory changes)
template <typename Real>
struct CallSetup {
  int n;
  std::vector<Real> y, yp;
  Real t, t_out, RELERR, ABSERR;
  std::int32_t FLAG;
  std::int32_t last = 0;  // the status the previous call returned (0 before the first)

  std::int32_t call(std::int32_t flag) {
    return Driver<Real>::rkf45(System<Real>::f, n, y.data(), yp.data(), &t, t_out, &RELERR, ABSERR,
                              flag);
  }
};

[[noreturn]] inline void broken(const char *driver, const char *what, std::int32_t flag,
                                std::int32_t result) {
  std::fprintf(stderr, "%s: %s (FLAG passed %d, returned %d)\n", driver, what, flag, result);
  std::abort();
}

// the caller's proper answer to a status, raising a tolerance where the
// status asks for it
template <typename Real>
std::int32_t answer(std::int32_t result, std::uint8_t how, Real &RELERR, Real &ABSERR) {
  switch (result) {
    case 2:
    case -2: return (how & 1) ? -result : result;  // either mode may follow
    case 3: return (how & 1) ? 2 : 3;
    case 4: return (how & 1) ? 2 : 4;
    case 5:
      if (!(ABSERR > Real(0))) ABSERR = Real(1e-6);
      return 5;
    case 6:
      RELERR = RELERR * Real(1.1);
      ABSERR = ABSERR * Real(1.1);
      return 2;
    default: return 2;  // 7, and 8 after the input is mended
  }
}

// run the program in; before each call observer(setup) sees what it will be
template <typename Real, typename Observer>
void run(Bytes &in, Observer &&observer) {
  using D = Driver<Real>;
  using S = System<Real>;
  using State = typename D::State;

  // the system and its start
  S::kind = static_cast<Kind>(in.byte() % static_cast<int>(Kind::COUNT));
  const std::uint8_t size = in.byte();
  S::n = size < 224 ? 1 + size % 6 : RKF45_LOCAL_EQUATIONS + 1 + size % 6;
  S::a = value<Real>(in);
  S::b = value<Real>(in);
  S::c = value<Real>(in);
  S::nan_after = in.byte() * 7L;
  S::evaluations = 0;

  CallSetup<Real> c{};
  c.n = S::n;
  c.y.resize(static_cast<std::size_t>(S::n));
  for (Real &v : c.y) v = value<Real>(in);
  c.yp.assign(static_cast<std::size_t>(S::n), Real(12345));  // a start fills it
  c.t = value<Real>(in);
  c.t_out = next_time<Real>(in, c.t);
  c.RELERR = tolerance<Real>(in);
  c.ABSERR = tolerance<Real>(in);
  c.FLAG = (in.byte() & 1) ? 1 : -1;
  // the opening start must pass validation and the floor test
  if (!(c.RELERR >= D::RELERR_FLOOR) && !std::isnan(c.RELERR)) c.RELERR = D::RELERR_FLOOR;
  if (c.ABSERR < Real(0)) c.ABSERR = -c.ABSERR;

  int burst = 0;  // calls left in the current burst
  Real burst_interval = 0;
  for (int calls = 0; calls <= CALLS_MAX; ++calls) {
    observer(c);
    const State before = D::state();
    const std::vector<Real> y0 = c.y, yp0 = c.yp;
    const Real t0 = c.t, relerr0 = c.RELERR;
    const long evaluations0 = S::evaluations;

    const std::int32_t flag = c.FLAG;
    const std::int32_t result = c.call(flag);
    c.last = result;

    const State &after = D::state();
    const long evaluations = S::evaluations - evaluations0;
    const bool unmoved = same_bits(c.t, t0) && same_bits(c.y, y0) && same_bits(c.yp, yp0);

    // every call returns a status and comes back within the evaluation limit
    if (!(result == 2 || result == -2 || (result >= 3 && result <= 8)))
      broken(D::NAME, "returned a status outside 2, -2, 3..8", flag, result);
    if (evaluations > CALL_EVALUATIONS_MAX)
      broken(D::NAME, "made more evaluations than the limit allows", flag, result);
    // EVAL_COUNT counts exactly the evaluations since the last clearing
    if (after.EVAL_COUNT - evaluations != 0 && after.EVAL_COUNT - evaluations != before.EVAL_COUNT)
      broken(D::NAME, "EVAL_COUNT does not count this call's evaluations", flag, result);

    // what each status promises
    switch (result) {
      case RKF45_INVALID:
        if (!same_state(before, after) || !unmoved || !same_bits(c.RELERR, relerr0) ||
            evaluations != 0)
          broken(D::NAME, "an 8 changed something", flag, result);
        break;
      case RKF45_RELERR_RAISED:
        if (!same_bits(c.RELERR, D::RELERR_FLOOR) || !unmoved || evaluations != 0 ||
            after.KFLAG != RKF45_RELERR_RAISED)
          broken(D::NAME, "a 3 did more than raise RELERR to its floor", flag, result);
        break;
      case RKF45_CLOSE_OUTPUTS:
        if (!unmoved || evaluations != 0 || after.CLOSE_OUTPUT_COUNT != 0)
          broken(D::NAME, "a 7 integrated or kept its count", flag, result);
        break;
      case RKF45_REACHED:
        if (!(c.t == c.t_out)) broken(D::NAME, "a 2 left t short of t_out", flag, result);
        break;
      case RKF45_TOO_MANY_EVALS:
        if (after.KFLAG != RKF45_TOO_MANY_EVALS || after.EVAL_COUNT <= 3000)
          broken(D::NAME, "a 4 before the evaluation limit", flag, result);
        break;
      case RKF45_TOO_SMALL_STEP:
        if (after.KFLAG != RKF45_TOO_SMALL_STEP) broken(D::NAME, "a 6 without KFLAG 6", flag, result);
        break;
      default: break;
    }
    if (S::evaluations > EVALUATIONS_MAX) break;

    // within a burst: the proper answer and the same interval again
    if (burst > 0) {
      --burst;
      c.t_out = c.t + burst_interval;
      c.n = S::n;
      c.FLAG = answer<Real>(result, 0, c.RELERR, c.ABSERR);
      if (would_be_fatal<Real>(D::state(), c.FLAG, c.n, c.RELERR, c.ABSERR, c.t, c.t_out))
        c.FLAG = RKF45_TOO_MANY_EVALS;
      continue;
    }
    if (in.empty()) break;

    // the next call: the proper answer, any FLAG at all, or the status
    // passed back unchanged; then perhaps new tolerances and a bad n
    const std::uint8_t how = in.byte();
    std::int32_t wanted;
    if (how >= 240) {
      burst = in.byte() % 128;
      burst_interval = next_time<Real>(in, c.t) - c.t;
    }
    if (how < 160 || how >= 240) {
      wanted = answer<Real>(result, how, c.RELERR, c.ABSERR);
    } else if (how < 224) {
      wanted = static_cast<std::int8_t>(in.byte()) % 12;
    } else {
      wanted = result;
    }
    c.t_out = next_time<Real>(in, c.t);
    const std::uint8_t change = in.byte();
    if ((change & 0x07) == 0) c.RELERR = tolerance<Real>(in);
    if ((change & 0x38) == 0) c.ABSERR = tolerance<Real>(in);
    c.n = ((change & 0xc0) == 0xc0 && (how & 2)) ? -(in.byte() % 3) : S::n;

    // stay on the non-fatal side: the wanted FLAG, else the proper answer,
    // else 4, which the rules never refuse fatally
    c.FLAG = wanted;
    if (would_be_fatal<Real>(D::state(), c.FLAG, c.n, c.RELERR, c.ABSERR, c.t, c.t_out)) {
      c.FLAG = answer<Real>(result, how, c.RELERR, c.ABSERR);
      if (would_be_fatal<Real>(D::state(), c.FLAG, c.n, c.RELERR, c.ABSERR, c.t, c.t_out))
        c.FLAG = RKF45_TOO_MANY_EVALS;
    }
  }
}

}  // namespace rkf45_program

#endif
