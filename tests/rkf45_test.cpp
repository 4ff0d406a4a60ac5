// The RKF45 driver, both precisions: the FLAG protocol as call sequences,
// every status and its acknowledgement, the fatal blocks (as death tests),
// the work arrays, and accuracy on problems with known solutions.
//
// Every test begins with a start (FLAG 1 or -1), which resets what the
// driver remembers; the one test that needs the memory as it is before any
// start runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cpg/cpg.h"
#include "rkf45/rkf45.h"
#include "rkf45/rkf45_member.h"
#include "tests/case_name.h"

template <typename Real>
void PrintTo(const IntegratorStateOf<Real> &s, std::ostream *os) {
  *os << "{STEP_SIZE " << s.STEP_SIZE << ", CLOSE_OUTPUT_COUNT " << s.CLOSE_OUTPUT_COUNT
      << ", ABSERR_SAVE " << s.ABSERR_SAVE << ", RELERR_SAVE " << s.RELERR_SAVE << ", EVAL_COUNT "
      << s.EVAL_COUNT << ", STEP_SIZE_SET " << s.STEP_SIZE_SET << ", RESUME_FLAG "
      << s.RESUME_FLAG << ", KFLAG " << s.KFLAG << "}";
}

namespace {

// ---------------------------------------------------------------------------
// right-hand sides (autonomous unless said, so yp = f(t, y) can be checked
// at the returned t even after a landing step)

// y' = 0.25 y (1 - y/20); y = 20 / (1 + 19 e^(-t/4)) from y(0) = 1
template <typename Real>
void logistic(Real, const Real y[], Real yp[]) {
  yp[0] = (Real(1) - y[0] / Real(20)) * (Real(0.25) * y[0]);
}
double logistic_exact(double t) { return 20.0 / (1.0 + 19.0 * std::exp(-t / 4.0)); }

// y1' = y2, y2' = -y1; (cos t, -sin t) from (1, 0)
template <typename Real>
void harmonic(Real, const Real y[], Real yp[]) {
  yp[0] = y[1];
  yp[1] = -y[0];
}

// n / 2 uncoupled harmonic oscillators (and a constant last component
// when n is odd), for any n
template <typename Real>
struct Oscillators {
  static inline int n = 2;
  static void f(Real, const Real y[], Real yp[]) {
    for (int i = 0; i + 1 < n; i += 2) {
      yp[i] = y[i + 1];
      yp[i + 1] = -y[i];
    }
    if (n % 2 == 1) yp[n - 1] = Real(0);
  }
};

// every component's derivative is the same constant, for any n
template <typename Real>
struct Constant {
  static inline int n = 1;
  static inline Real value = Real(0);
  static void f(Real, const Real[], Real yp[]) {
    for (int i = 0; i < n; ++i) yp[i] = value;
  }
};

// y' = 1, except that while armed every evaluation after t = 1 gives NaN:
// no attempt can succeed, so a start at t = 1 shrinks its step until 6
template <typename Real>
struct Poisoned {
  static inline bool armed = true;
  static inline int n = 1;
  static void f(Real t, const Real[], Real yp[]) {
    for (int i = 0; i < n; ++i) {
      yp[i] = armed && t > Real(1) ? std::numeric_limits<Real>::quiet_NaN() : Real(1);
    }
  }
};

// counts the evaluations and remembers the first time of each call
template <typename Real>
struct Counted {
  static inline typename Rkf45Member<Real>::Function rhs = nullptr;
  static inline int calls = 0;
  static inline Real first_time = Real(0);
  static void f(Real t, const Real y[], Real yp[]) {
    if (calls++ == 0) first_time = t;
    rhs(t, y, yp);
  }
};

// one integration problem and the caller's side of the protocol
template <typename Real>
struct Problem {
  using M = Rkf45Member<Real>;
  typename M::Function rhs;
  std::vector<Real> y, yp;
  Real t, relerr, abserr;
  std::int32_t flag;
  int evaluations = 0;  // of the last call

  Problem(typename M::Function f, std::vector<Real> y0, Real t0, Real tol,
          std::int32_t start = RKF45_START)
      : rhs(f), y(y0), yp(y0.size(), Real(0)), t(t0), relerr(tol), abserr(tol), flag(start) {}

  // one driver call with the current FLAG; the result becomes the FLAG
  std::int32_t to(Real t_out) {
    Counted<Real>::rhs = rhs;
    Counted<Real>::calls = 0;
    flag = M::rkf45(Counted<Real>::f, int(y.size()), y.data(), yp.data(), &t, t_out, &relerr,
                    abserr, flag);
    evaluations = Counted<Real>::calls;
    return flag;
  }
  // the driver keeps yp = f(t, y)
  bool yp_current() const {
    std::vector<Real> d(y.size());
    rhs(t, y.data(), d.data());
    return d == yp;
  }
};
using Problem8 = Problem<double>;

template <std::size_t N>
std::string fatal_text(const char *header, const char *const (&lines)[N]) {
  std::string text = RKF45_FATAL_BLANK;
  text += header;
  for (const char *line : lines) text += line;
  return text;
}

template <typename Real>
class Rkf45Driver : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(Rkf45Driver, Precisions);

constexpr double TOL = 0x1p-26;  // sqrt(eps), the accuracy tests' tolerances

// ---------------------------------------------------------------------------
// validation

struct InvalidCall {
  const char *name;
  int n;
  double relerr, abserr, dt;
  std::int32_t flag;
};
void PrintTo(const InvalidCall &c, std::ostream *os) { *os << c.name; }

class Rkf45Validation : public testing::TestWithParam<InvalidCall> {};

// catches a bound that is missing or off by one, a refusal that comes after
// the driver has touched its memory or the caller's vectors, and a
// continuation at t = t_out that is not refused
TEST_P(Rkf45Validation, ReturnsEightChangingNothing) {
  const InvalidCall &c = GetParam();
  Problem8 p(logistic<double>, {1.0}, 0.0, 1e-6);
  ASSERT_EQ(p.to(1.0), RKF45_REACHED);
  const IntegratorState before = R8_RKF45_STATE();
  const std::vector<double> y = p.y, yp = p.yp;
  double relerr = c.relerr, t = p.t;
  Counted<double>::rhs = logistic<double>;
  Counted<double>::calls = 0;
  EXPECT_EQ(R8_RKF45(Counted<double>::f, c.n, p.y.data(), p.yp.data(), &t, p.t + c.dt, &relerr,
                     c.abserr, c.flag),
            RKF45_INVALID);
  EXPECT_EQ(R8_RKF45_STATE(), before);
  EXPECT_EQ(Counted<double>::calls, 0);
  EXPECT_EQ(t, p.t);
  EXPECT_EQ(relerr, c.relerr);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.yp, yp);
}

INSTANTIATE_TEST_SUITE_P(
    R8, Rkf45Validation,
    testing::Values(InvalidCall{"NoEquations", 0, 1e-6, 1e-6, 1.0, 2},
                    InvalidCall{"NegativeEquations", -3, 1e-6, 1e-6, 1.0, 2},
                    InvalidCall{"NegativeRelerr", 1, -1e-6, 1e-6, 1.0, 2},
                    InvalidCall{"NegativeAbserr", 1, 1e-6, -1e-6, 1.0, 2},
                    InvalidCall{"Flag0", 1, 1e-6, 1e-6, 1.0, 0},
                    InvalidCall{"Flag9", 1, 1e-6, 1e-6, 1.0, 9},
                    InvalidCall{"FlagMinus3", 1, 1e-6, 1e-6, 1.0, -3},
                    InvalidCall{"ContinueAtTOut", 1, 1e-6, 1e-6, 0.0, 2},
                    InvalidCall{"SingleStepAtTOut", 1, 1e-6, 1e-6, 0.0, -2},
                    InvalidCall{"AcknowledgeAtTOut", 1, 1e-6, 1e-6, 0.0, 4},
                    InvalidCall{"PassedBackAtTOut", 1, 1e-6, 1e-6, 0.0, 6}),
    CaseName());

// ---------------------------------------------------------------------------
// the RELERR floor and status 3

// catches a floor compared in the wrong precision (single precision would
// refuse the very floor it stores, on every call), a floor test after the
// start's evaluation, and an acknowledgement that does not repeat the refused
// call as the start it was (also when that start found t = t_out)
TYPED_TEST(Rkf45Driver, RelerrFloorRefusesThenRepeatsTheStart) {
  using Real = TypeParam;
  using M = Rkf45Member<Real>;
  struct Case {
    std::int32_t start, acknowledgement;
    Real t_out;
    std::int32_t result;  // of the repeated call
  };
  for (const Case c : {Case{1, 3, Real(4), 2}, Case{1, 2, Real(4), 2}, Case{1, -2, Real(4), 2},
                       Case{1, 4, Real(4), 2}, Case{-1, 3, Real(4), -2},
                       Case{1, 3, Real(0), 2}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", then " << c.acknowledgement
                                    << ", t_out " << c.t_out);
    Problem<Real> p(logistic<Real>, {Real(1)}, Real(0), Real(0), c.start);
    p.abserr = Real(1e-5);
    ASSERT_EQ(p.to(c.t_out), RKF45_RELERR_RAISED);
    EXPECT_EQ(p.relerr, M::RELERR_FLOOR);
    EXPECT_EQ(p.evaluations, 0);
    EXPECT_EQ(p.t, Real(0));
    EXPECT_EQ(p.y[0], Real(1));
    EXPECT_EQ(M::state().KFLAG, RKF45_RELERR_RAISED);
    EXPECT_EQ(M::state().RESUME_FLAG, c.start);
    EXPECT_EQ(M::state().RELERR_SAVE, Real(0));

    p.flag = c.acknowledgement;
    EXPECT_EQ(p.to(c.t_out), c.result);
    EXPECT_EQ(Counted<Real>::first_time, Real(0));  // the start's evaluation of yp
    EXPECT_EQ(M::state().EVAL_COUNT, p.evaluations);
    EXPECT_TRUE(p.yp_current());
    if (c.result == RKF45_REACHED) {
      EXPECT_EQ(p.t, c.t_out);
    }
  }
}

// ---------------------------------------------------------------------------
// starts, modes and single steps

struct ModeCase {
  const char *name;
  std::int32_t start, next, result;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }
class Rkf45StartAtOutputTime : public testing::TestWithParam<ModeCase> {};

// catches a start at t = t_out that integrates or skips its evaluation, and a
// next call that runs in its own mode instead of the start's
TEST_P(Rkf45StartAtOutputTime, NextCallChoosesTheStepInTheStartsMode) {
  const ModeCase &c = GetParam();
  Problem8 p(harmonic<double>, {1.0, 0.0}, 0.0, 1e-9, c.start);
  ASSERT_EQ(p.to(0.0), RKF45_REACHED);
  EXPECT_EQ(p.evaluations, 1);
  EXPECT_EQ(R8_RKF45_STATE().EVAL_COUNT, 1);
  EXPECT_EQ(R8_RKF45_STATE().STEP_SIZE_SET, 0);
  EXPECT_EQ(p.y, (std::vector<double>{1.0, 0.0}));
  EXPECT_TRUE(p.yp_current());

  p.flag = c.next;
  EXPECT_EQ(p.to(10.0), c.result);
  EXPECT_EQ(R8_RKF45_STATE().STEP_SIZE_SET, 1);
  EXPECT_EQ(R8_RKF45_STATE().RESUME_FLAG, c.start < 0 ? -2 : 2);
  EXPECT_EQ(R8_RKF45_STATE().EVAL_COUNT, 1 + p.evaluations);  // no second start
  EXPECT_GT(Counted<double>::first_time, 0.0);                 // yp not evaluated again
}

INSTANTIATE_TEST_SUITE_P(R8, Rkf45StartAtOutputTime,
                         testing::Values(ModeCase{"Normal2", 1, 2, 2},
                                         ModeCase{"NormalMinus2", 1, -2, 2},
                                         ModeCase{"Single2", -1, 2, -2},
                                         ModeCase{"SingleMinus2", -1, -2, -2}),
                         CaseName());

// catches a single-step mode that returns before a step is accepted, takes
// different steps from normal mode, misses the exact landing on t_out, or
// does not let the caller switch modes at a continuation
TEST(Rkf45Modes, SingleStepTakesTheSameStepsAndModesSwitch) {
  // single-step through [0, 1], then one step of [1, 2] and the rest in
  // normal mode
  Problem8 s(harmonic<double>, {1.0, 0.0}, 0.0, 1e-8, RKF45_START_SINGLE_STEP);
  int single_steps = 0;
  double last_t = 0.0;
  while (s.to(1.0) == RKF45_ONE_STEP) {
    ++single_steps;
    EXPECT_GT(s.t, last_t);
    EXPECT_LT(s.t, 1.0);
    EXPECT_TRUE(s.yp_current());
    last_t = s.t;
  }
  ASSERT_EQ(s.flag, RKF45_REACHED);
  EXPECT_EQ(s.t, 1.0);
  EXPECT_GT(single_steps, 2);
  const std::vector<double> y_at_1 = s.y;
  s.flag = RKF45_ONE_STEP;
  EXPECT_EQ(s.to(2.0), RKF45_ONE_STEP);
  EXPECT_LT(s.t, 2.0);
  s.flag = RKF45_REACHED;
  EXPECT_EQ(s.to(2.0), RKF45_REACHED);
  EXPECT_EQ(s.t, 2.0);

  // normal mode over the same outputs lands on the same numbers
  Problem8 n(harmonic<double>, {1.0, 0.0}, 0.0, 1e-8, RKF45_START);
  EXPECT_EQ(n.to(1.0), RKF45_REACHED);
  EXPECT_EQ(n.y, y_at_1);
  EXPECT_EQ(n.to(2.0), RKF45_REACHED);
  EXPECT_EQ(n.y, s.y);
  EXPECT_EQ(n.yp, s.yp);
}

// ---------------------------------------------------------------------------
// step-size control

// y' = 1 integrates without error (E = 0), so every accepted step grows the
// next by exactly 5; single-step mode shows each step
void unit_slope(double, const double[], double yp[]) { yp[0] = 1.0; }

// catches a landing rule that does not land when the interval equals the
// step, or does not halve an interval of between one and two steps
TEST(Rkf45StepControl, LandingRule) {
  struct Call {
    double t_out;
    std::int32_t result;
    double t;  // after the call
  };
  Problem8 p(unit_slope, {0.0}, 0.0, 1.0, RKF45_START_SINGLE_STEP);  // first step 1
  for (const Call c : {Call{1, 2, 1},      // lands: the interval is the step; next 5
                       Call{6, 2, 6},      // lands: the interval equals the step; next 25
                       Call{46, -2, 26},   // 25 < 40 < 50: half the interval; next 100
                       Call{46, 2, 46}}) {  // lands
    EXPECT_EQ(p.to(c.t_out), c.result) << "to " << c.t_out;
    EXPECT_EQ(p.t, c.t) << "to " << c.t_out;
    p.flag = RKF45_ONE_STEP;
  }
}

// y' = cos(10 t^2): ever faster oscillation, with rejected attempts
void chirp(double t, const double[], double yp[]) { yp[0] = std::cos(10.0 * t * t); }

// catches growth that exceeds 5, shrinks an accepted step below 0.9 of
// itself, or grows after a step that had a rejected attempt
TEST(Rkf45StepControl, GrowthBoundsAfterEachAcceptedStep) {
  Problem8 p(chirp, {0.0}, 0.0, 1e-6, RKF45_START_SINGLE_STEP);
  int with_rejection = 0;
  for (double t = 0.0; p.to(3.0) == RKF45_ONE_STEP; t = p.t) {
    const double taken = p.t - t;
    const double next = std::fabs(R8_RKF45_STATE().STEP_SIZE);
    const bool rejected = p.evaluations - (t == 0.0 ? 1 : 0) > 6;
    with_rejection += rejected;
    EXPECT_GE(next, 0.9 * taken * (1 - 1e-9)) << "after the step to " << p.t;
    EXPECT_LE(next, (rejected ? 1.0 : 5.0) * taken * (1 + 1e-9)) << "after the step to " << p.t;
  }
  EXPECT_EQ(p.flag, RKF45_REACHED);
  EXPECT_GT(with_rejection, 5);
}

// ---------------------------------------------------------------------------
// status 4: the evaluation limit

class Rkf45EvalLimit : public testing::TestWithParam<std::int32_t> {};

// catches a limit tested at the wrong point or against the wrong count, a
// count that is not carried across calls, and an acknowledgement (4, or 2)
// that does not clear it
TEST_P(Rkf45EvalLimit, StopsAfter3000AndGoesOnWhenAcknowledged) {
  Problem8 p(harmonic<double>, {1.0, 0.0}, 0.0, 1e-10);
  ASSERT_EQ(p.to(1000.0), RKF45_TOO_MANY_EVALS);
  const IntegratorState &s = R8_RKF45_STATE();
  EXPECT_GT(s.EVAL_COUNT, 3000);
  EXPECT_LE(s.EVAL_COUNT, 3006);  // tested before each attempt of five (plus one)
  EXPECT_EQ(s.EVAL_COUNT, p.evaluations);
  EXPECT_EQ(s.KFLAG, RKF45_TOO_MANY_EVALS);
  EXPECT_GT(p.t, 0.0);
  EXPECT_LT(p.t, 1000.0);
  EXPECT_TRUE(p.yp_current());  // stands at the last accepted step

  const double stopped_at = p.t;
  p.flag = GetParam();
  EXPECT_EQ(p.to(1000.0), RKF45_TOO_MANY_EVALS);
  EXPECT_GT(p.t, stopped_at + 1.0);  // a full allowance of work again
  EXPECT_EQ(s.EVAL_COUNT, p.evaluations);
}

INSTANTIATE_TEST_SUITE_P(R8, Rkf45EvalLimit, testing::Values(4, 2),
                         [](const testing::TestParamInfo<std::int32_t> &p) {
                           return "AcknowledgedWith" + std::to_string(p.param);
                         });

// ---------------------------------------------------------------------------
// status 5: pure relative error test impossible

// catches a weight test that is skipped or made before the attempt, a
// status 5 that moves t, and an acknowledgement with ABSERR > 0 that does
// not resume
TEST(Rkf45PureRelative, ZeroSolutionWithoutAbserrReturnsFive) {
  Constant<double>::n = 1;
  Constant<double>::value = 0.0;
  Problem8 p(Constant<double>::f, {0.0}, 0.0, 1e-6);
  p.abserr = 0.0;
  ASSERT_EQ(p.to(1.0), RKF45_PURE_RELATIVE);
  EXPECT_EQ(p.t, 0.0);
  EXPECT_EQ(R8_RKF45_STATE().EVAL_COUNT, 6);
  EXPECT_EQ(R8_RKF45_STATE().KFLAG, RKF45_PURE_RELATIVE);

  p.abserr = 1e-6;
  p.flag = RKF45_PURE_RELATIVE;
  EXPECT_EQ(p.to(1.0), RKF45_REACHED);
  EXPECT_EQ(p.t, 1.0);
  EXPECT_EQ(p.y[0], 0.0);
}

// ---------------------------------------------------------------------------
// the error test on double systems of four components or more (taken four
// at a time, the last group overlapping): M keeps the component order's
// rules

// components 0..2 oscillate fast (large error estimates if they counted),
// 3 has a NaN derivative, 4..7 are two harmonic oscillators
void nan_in_the_middle(double t, const double y[], double yp[]) {
  for (int i = 0; i < 3; ++i) yp[i] = 10.0 * std::sin(40.0 * t);
  yp[3] = std::numeric_limits<double>::quiet_NaN();
  harmonic<double>(t, y + 4, yp + 4);
  harmonic<double>(t, y + 6, yp + 6);
}
void two_oscillators(double t, const double y[], double yp[]) {
  harmonic<double>(t, y, yp);
  harmonic<double>(t, y + 2, yp + 2);
}

// catches a largest ratio taken without the component order when a ratio
// is NaN: the NaN replaces M and the next ratio replaces the NaN, so the
// components up to the NaN steer nothing, and the run takes exactly the
// steps of components 4..7 alone
TEST(Rkf45ErrorTest, NanRatioHandsMToTheComponentsAfterIt) {
  // one run after the other (the driver's memory is shared): the step size
  // and count at each output time, and the oscillators' state
  struct Outputs {
    std::vector<double> steps, oscillators;
    std::vector<std::int32_t> counts;
  };
  const auto run = [](DerivativeFunction f, std::vector<double> y0, std::size_t first) {
    Problem8 p(f, y0, 0.0, 1e-6);
    Outputs out;
    for (const double t_out : {0.5, 1.0, 1.5, 2.0}) {
      EXPECT_EQ(p.to(t_out), RKF45_REACHED);
      out.steps.push_back(R8_RKF45_STATE().STEP_SIZE);
      out.counts.push_back(R8_RKF45_STATE().EVAL_COUNT);
      out.oscillators.insert(out.oscillators.end(), p.y.begin() + long(first), p.y.end());
    }
    return out;
  };
  const Outputs all = run(nan_in_the_middle, {1.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.5, 0.3}, 4);
  const Outputs after = run(two_oscillators, {1.0, 0.0, 0.5, 0.3}, 0);
  EXPECT_EQ(all.steps, after.steps);
  EXPECT_EQ(all.counts, after.counts);
  EXPECT_EQ(all.oscillators, after.oscillators);
}

// catches a weight test that misses a component of a group, the
// overlapping last group included, once the ratios are taken four at a
// time: a single zero weight among positive ones still ends the call with 5
TEST(Rkf45ErrorTest, OneZeroWeightAmongSixReturnsFive) {
  for (const int zero : {0, 3, 5}) {
    std::vector<double> y(6, 1.0);
    y[std::size_t(zero)] = 0.0;
    Constant<double>::n = 6;
    Constant<double>::value = 0.0;
    Problem8 p(Constant<double>::f, y, 0.0, 1e-6);
    p.abserr = 0.0;
    EXPECT_EQ(p.to(1.0), RKF45_PURE_RELATIVE) << "zero component " << zero;
    EXPECT_EQ(p.t, 0.0);
    EXPECT_EQ(R8_RKF45_STATE().EVAL_COUNT, 6);
  }
}

// ---------------------------------------------------------------------------
// status 6: the step falls below 26 eps |t|

struct RaisedTolerances {
  const char *name;
  double relerr_factor, abserr_factor;
};
void PrintTo(const RaisedTolerances &c, std::ostream *os) { *os << c.name; }
class Rkf45TooSmallStep : public testing::TestWithParam<RaisedTolerances> {};

// catches a rejection cut that is not taken for a NaN error ratio (or a NaN
// ratio that is dropped from the maximum, accepting a NaN step), a stop that
// comes before or after the first step below h_min, and a continuation rule
// that demands both tolerances raised instead of either
TEST_P(Rkf45TooSmallStep, NanEndsInSixARaisedToleranceResumes) {
  Poisoned<double>::armed = true;
  Poisoned<double>::n = 1;
  Problem8 p(Poisoned<double>::f, {1.0}, 1.0, 1e-6);
  ASSERT_EQ(p.to(2.0), RKF45_TOO_SMALL_STEP);
  const IntegratorState &s = R8_RKF45_STATE();
  const double h_min = Rkf45Member<double>::STEP_FLOOR * 1.0;
  EXPECT_LT(std::fabs(s.STEP_SIZE), h_min);
  EXPECT_GE(10.0 * std::fabs(s.STEP_SIZE), h_min * 0.999999);  // the first below it
  EXPECT_EQ(s.EVAL_COUNT, p.evaluations);
  EXPECT_EQ((p.evaluations - 1) % 5, 0);  // one start evaluation, no acceptance
  EXPECT_EQ(p.t, 1.0);
  EXPECT_EQ(p.y[0], 1.0);
  EXPECT_EQ(p.yp[0], 1.0);
  EXPECT_EQ(s.KFLAG, RKF45_TOO_SMALL_STEP);

  Poisoned<double>::armed = false;
  p.relerr *= GetParam().relerr_factor;
  p.abserr *= GetParam().abserr_factor;
  p.flag = RKF45_REACHED;
  EXPECT_EQ(p.to(2.0), RKF45_REACHED);
  EXPECT_EQ(p.t, 2.0);
  EXPECT_NEAR(p.y[0], 2.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    R8, Rkf45TooSmallStep,
    testing::Values(RaisedTolerances{"BothAsTheLoop", 1.1, 1.1},
                    RaisedTolerances{"RelerrRaised", 1.1, 1.0},
                    RaisedTolerances{"AbserrRaised", 1.0, 1.1},
                    RaisedTolerances{"RelerrUpAbsDown", 1.1, 0.5}),
    CaseName());

// ---------------------------------------------------------------------------
// status 7: output times too close together

// catches a close-output count that is off by one, not carried across
// calls, not restarted after 7, or a 7 that integrates before returning
TEST(Rkf45CloseOutputs, HundredthCloseCallReturnsSevenAndTheCountRestarts) {
  Problem8 p(harmonic<double>, {1.0, 0.0}, 0.0, 1e-6);
  const IntegratorState &s = R8_RKF45_STATE();
  ASSERT_EQ(p.to(1e-4), RKF45_REACHED);
  int calls = 0;
  for (; calls < 200; ++calls) {
    const std::int32_t counted_before = s.CLOSE_OUTPUT_COUNT;
    const double t = p.t;
    const std::vector<double> y = p.y, yp = p.yp;
    if (p.to(t + 1e-4) == RKF45_CLOSE_OUTPUTS) {
      EXPECT_EQ(counted_before, 99);
      EXPECT_EQ(s.CLOSE_OUTPUT_COUNT, 0);
      EXPECT_EQ(s.KFLAG, 0);
      EXPECT_GT(s.STEP_SIZE, 0.0);
      EXPECT_EQ(p.t, t);
      EXPECT_EQ(p.y, y);
      EXPECT_EQ(p.yp, yp);
      EXPECT_EQ(p.evaluations, 0);
      break;
    }
    ASSERT_EQ(p.flag, RKF45_REACHED);
    ASSERT_EQ(s.CLOSE_OUTPUT_COUNT, counted_before + 1);  // every call is close
  }
  ASSERT_EQ(p.flag, RKF45_CLOSE_OUTPUTS);
  EXPECT_LE(calls, 100);

  // the caller answers 2: this output is integrated and counted afresh
  p.flag = RKF45_REACHED;
  const double t_out = p.t + 1e-4;
  EXPECT_EQ(p.to(t_out), RKF45_REACHED);
  EXPECT_EQ(p.t, t_out);
  EXPECT_EQ(s.CLOSE_OUTPUT_COUNT, 1);
}

// ---------------------------------------------------------------------------
// an output time within 26 eps |t|

// catches a short interval that is integrated by a step (or refused), a
// move other than y + dt yp, and a short step that obeys single-step mode
TEST(Rkf45ShortStep, OutputWithinRoundoffOfTMovesByEuler) {
  for (const std::int32_t mode : {RKF45_START, RKF45_START_SINGLE_STEP}) {
    SCOPED_TRACE(testing::Message() << "start " << mode);
    Problem8 p(logistic<double>, {1.0}, 1e6, 1e-8, mode);
    while (p.to(1e6 + 1.0) == RKF45_ONE_STEP) {
    }
    ASSERT_EQ(p.flag, RKF45_REACHED);
    p.flag = mode == RKF45_START ? RKF45_REACHED : RKF45_ONE_STEP;
    const double t_out = p.t + 4e-9;
    const double dt = t_out - p.t;
    const double y = p.y[0], yp = p.yp[0];
    const std::int32_t evals_before = R8_RKF45_STATE().EVAL_COUNT;
    EXPECT_EQ(p.to(t_out), RKF45_REACHED);
    EXPECT_EQ(p.t, t_out);
    EXPECT_EQ(p.y[0], y + dt * yp);
    EXPECT_EQ(p.evaluations, 1);
    EXPECT_EQ(R8_RKF45_STATE().EVAL_COUNT, evals_before + 1);
    EXPECT_TRUE(p.yp_current());
  }
}

// ---------------------------------------------------------------------------
// accuracy on problems with known solutions

// catches wrong error-estimate weights, a wrong growth or cut of the step,
// and errors in the landing rule: y agrees with 20 / (1 + 19 e^(-t/4)) to
// about eight significant digits at every output
TEST(Rkf45Accuracy, LogisticToEightDigits) {
  Problem8 p(logistic<double>, {1.0}, 0.0, TOL);
  for (const double t_out : {4.0, 8.0, 12.0, 16.0, 20.0}) {
    SCOPED_TRACE(testing::Message() << "t_out " << t_out);
    ASSERT_EQ(p.to(t_out), RKF45_REACHED);
    EXPECT_EQ(p.t, t_out);
    EXPECT_NEAR(p.y[0], logistic_exact(t_out), 1e-8 * logistic_exact(t_out));
  }
}

class Rkf45Harmonic : public testing::TestWithParam<double> {};

// catches a direction that is not taken from t_out - t (backward
// integration must run with negative steps under the same rules) and an
// accumulated drift over a period
TEST_P(Rkf45Harmonic, TwelveIntervalsOfAPeriodEndNearTheStart) {
  const double end = GetParam();
  Problem8 p(harmonic<double>, {1.0, 0.0}, 0.0, TOL);
  for (int k = 1; k <= 12; ++k) {
    const double t_out = end * k / 12.0;
    ASSERT_EQ(p.to(t_out), RKF45_REACHED) << "interval " << k;
    EXPECT_EQ(p.t, t_out);
    EXPECT_EQ(R8_RKF45_STATE().STEP_SIZE < 0.0, end < 0.0) << "interval " << k;
    EXPECT_NEAR(p.y[0], std::cos(t_out), 1e-7) << "interval " << k;
    EXPECT_NEAR(p.y[1], -std::sin(t_out), 1e-7) << "interval " << k;
  }
  EXPECT_NEAR(p.y[0], 1.0, 1e-7);
  EXPECT_NEAR(p.y[1], 0.0, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(R8, Rkf45Harmonic, testing::Values(6.2831853, -6.2831853),
                         [](const testing::TestParamInfo<double> &p) {
                           return std::string(p.param > 0 ? "Forward" : "Backward");
                         });

// catches a single-precision member that breaks down (wrong rounding of the
// step factors, the floor or the landing comparisons): the logistic equation
// at single-precision tolerances lands on every output to about five digits
TEST(Rkf45SinglePrecision, LogisticToFiveDigits) {
  Problem<float> p(logistic<float>, {1.0f}, 0.0f, 1e-5f);
  for (const float t_out : {4.0f, 8.0f, 12.0f, 16.0f, 20.0f, 10.0f}) {
    SCOPED_TRACE(testing::Message() << "t_out " << t_out);
    ASSERT_EQ(p.to(t_out), RKF45_REACHED);
    EXPECT_EQ(p.t, t_out);
    EXPECT_NEAR(p.y[0], logistic_exact(t_out), 1e-4 * logistic_exact(t_out));
  }
}

// catches a single-precision driver that rounds its tolerances, error
// ratio or step factors at other places than stated (first step size from a
// double tolerance, w, e and E formed in double, 0.9 divided in double by
// the rounded fifth root): the values below follow those rules, checked
// against a separate evaluation of them
TEST(Rkf45SinglePrecision, StepsFollowItsRoundingRules) {
  struct Step {
    float t, y, next;
  };
  Problem<float> p(logistic<float>, {1.14999998f}, 0.0f, 7.89999976e-05f,
                   RKF45_START_SINGLE_STEP);
  p.abserr = 1.80000006e-05f;
  for (const Step s : {Step{0.209306091f, 1.2080462f, 1.04653049f},
                       Step{1.25583661f, 1.54146731f, 2.45222092f},
                       Step{3.7080574f, 2.67141438f, 2.67058229f},
                       Step{6.3786397f, 4.62200165f, 2.9297328f}}) {
    ASSERT_EQ(p.to(20.0f), RKF45_ONE_STEP);
    EXPECT_EQ(p.t, s.t);
    EXPECT_EQ(p.y[0], s.y);
    EXPECT_EQ(R4_RKF45_STATE().STEP_SIZE, s.next);
  }
}

// ---------------------------------------------------------------------------
// work arrays

struct Heap {
  static inline int obtained = 0, released = 0;
  static inline bool fail = false;
  static void *obtain(std::size_t bytes) {
    if (fail) return nullptr;
    ++obtained;
    return std::malloc(bytes);
  }
  static void release(void *block) {
    ++released;
    std::free(block);
  }
};

// restores the driver's own heap source when a test ends
struct HeapSeam {
  HeapSeam() {
    Heap::obtained = Heap::released = 0;
    Heap::fail = false;
    rkf45_set_work_memory(Heap::obtain, Heap::release);
  }
  ~HeapSeam() { rkf45_set_work_memory(nullptr, nullptr); }
};

constexpr int LARGE = RKF45_LOCAL_EQUATIONS + 1;  // takes its arrays from the heap

// catches a return path that keeps its work arrays, and arrays obtained for
// a call that is refused by validation or by the RELERR floor
// everything one control-loop run of the network leaves, bit for bit
struct NetworkRun {
  std::vector<double> values;  // t and y after every call
  std::vector<std::int32_t> flags;
  bool operator==(const NetworkRun &) const = default;
};

// the network with one more component that stays 0 (derivative 0): its
// weight is ABSERR * 2 / RELERR and its ratio 0, so the network's components
// and every status are those of the network alone, through the loops over a
// run-time size
void network_and_idle(double t, const double y[], double yp[]) {
  cpg_derivatives(t, y, yp);
  yp[CPG_STATE_SIZE] = 0.0;
}

NetworkRun run_network(int calls, bool idle_component = false) {
  const double pi = 3.141592653589793, phase = 60 * pi / 180;
  const double tau = std::tan(phase / 3) / pi;
  cpg_set_parameters(5, 1, pi, tau, std::sqrt(tau * tau * pi * pi + 1),
                     std::sin(1.5707963267948966 - 0.5 * phase));
  const int n = idle_component ? CPG_STATE_SIZE + 1 : CPG_STATE_SIZE;
  double y[CPG_STATE_SIZE + 1] = {0.7, 0.7}, yp[CPG_STATE_SIZE + 1];
  double t = 0, t_out = 0.016, relerr = 1.4901161193847656e-06, abserr = relerr;
  std::int32_t flag = 1;
  NetworkRun run;
  for (int i = 0; i < calls; ++i) {
    flag = R8_RKF45(idle_component ? network_and_idle : cpg_derivatives, n, y, yp, &t, t_out,
                    &relerr, abserr, flag);
    run.flags.push_back(flag);
    run.values.push_back(t);
    run.values.insert(run.values.end(), y, y + n);
    t_out = t + 0.016;
    if (flag == 4 || flag == 7) flag = 2;
  }
  return run;
}

// the wide-vector loops (where the processor has them) and the baseline
// loops must agree to the last bit over a long run with every status the
// controller sees; catches a reassociated or contracted wide loop
TEST(Rkf45Vectors, WideAndBaselineLoopsGiveTheSameBits) {
  const bool wide = rkf45_set_wide_vectors(true);
  const NetworkRun with_default = run_network(4000);
  rkf45_set_wide_vectors(false);
  const NetworkRun baseline = run_network(4000);
  rkf45_set_wide_vectors(true);
  if (!wide) GTEST_SKIP() << "no wide vectors on this processor: only the baseline loops exist";
  EXPECT_TRUE(with_default == baseline);
  int sevens = 0, fours = 0;
  for (std::int32_t f : baseline.flags) {
    sevens += f == 7;
    fours += f == 4;
  }
  EXPECT_GT(sevens, 0);
  EXPECT_GT(fours, 0);
}

// the loops compiled for the network's size and those over a run-time size
// must agree to the last bit, in both compilations; catches a fixed-size
// group with a wrong offset or a missed last group
TEST(Rkf45Vectors, NetworkSizeLoopsAndRunTimeSizeLoopsGiveTheSameBits) {
  for (const bool wide : {true, false}) {
    rkf45_set_wide_vectors(wide);
    const NetworkRun network = run_network(2000);
    const NetworkRun padded = run_network(2000, true);
    ASSERT_EQ(network.flags, padded.flags) << "wide " << wide;
    constexpr std::size_t ROW = CPG_STATE_SIZE + 1;  // t and the network
    ASSERT_EQ(padded.values.size(), network.values.size() / ROW * (ROW + 1));
    for (std::size_t call = 0; call < network.flags.size(); ++call) {
      const double *a = &network.values[call * ROW], *b = &padded.values[call * (ROW + 1)];
      ASSERT_EQ(std::memcmp(a, b, ROW * sizeof(double)), 0)
          << "call " << call << " wide " << wide;
      ASSERT_EQ(b[ROW], 0.0);
    }
  }
  rkf45_set_wide_vectors(true);
}

TEST(Rkf45WorkArrays, EveryReturnReleasesWhatItObtained) {
  const HeapSeam seam;
  Constant<double>::n = LARGE;
  Poisoned<double>::n = LARGE;
  const std::vector<double> zeros(LARGE, 0.0), ones(LARGE, 1.0);
  auto expect_call = [](int obtained, int released) {
    EXPECT_EQ(Heap::obtained, obtained);
    EXPECT_EQ(Heap::released, released);
  };

  // 2, 8, 7
  Constant<double>::value = 1.0;
  Problem8 c(Constant<double>::f, zeros, 0.0, 1e-6);
  ASSERT_EQ(c.to(1e-4), RKF45_REACHED);
  expect_call(1, 1);
  c.flag = 9;
  ASSERT_EQ(c.to(1.0), RKF45_INVALID);
  expect_call(1, 1);
  c.flag = RKF45_REACHED;
  int obtained = 1;
  while (c.to(c.t + 1e-4) == RKF45_REACHED) {
    ++obtained;
    expect_call(obtained, obtained);
  }
  ASSERT_EQ(c.flag, RKF45_CLOSE_OUTPUTS);
  expect_call(obtained + 1, obtained + 1);

  // 3, then -2 (single-step) and 2
  Heap::obtained = Heap::released = 0;
  Problem8 r(Constant<double>::f, zeros, 0.0, 0.0, RKF45_START_SINGLE_STEP);
  r.abserr = 1e-6;
  ASSERT_EQ(r.to(100.0), RKF45_RELERR_RAISED);
  expect_call(0, 0);
  r.flag = RKF45_RELERR_RAISED;
  ASSERT_EQ(r.to(100.0), RKF45_ONE_STEP);
  expect_call(1, 1);
  r.flag = RKF45_REACHED;
  ASSERT_EQ(r.to(100.0), RKF45_REACHED);
  expect_call(2, 2);

  // 5
  Heap::obtained = Heap::released = 0;
  Constant<double>::value = 0.0;
  Problem8 z(Constant<double>::f, zeros, 0.0, 1e-6);
  z.abserr = 0.0;
  ASSERT_EQ(z.to(1.0), RKF45_PURE_RELATIVE);
  expect_call(1, 1);

  // 6
  Heap::obtained = Heap::released = 0;
  Poisoned<double>::armed = true;
  Problem8 q(Poisoned<double>::f, ones, 1.0, 1e-6);
  ASSERT_EQ(q.to(2.0), RKF45_TOO_SMALL_STEP);
  expect_call(1, 1);

  // 4
  Heap::obtained = Heap::released = 0;
  Oscillators<double>::n = LARGE;
  Problem8 h(Oscillators<double>::f, std::vector<double>(LARGE, 0.0), 0.0, 1e-10);
  h.y[0] = 1.0;
  ASSERT_EQ(h.to(1000.0), RKF45_TOO_MANY_EVALS);
  expect_call(1, 1);
}

// catches a failure to obtain the work arrays that is reported for a call
// that needs none: validation and the RELERR floor come first
TEST(Rkf45WorkArrays, RefusedCallsNeedNoWorkArrays) {
  const HeapSeam seam;
  Heap::fail = true;
  Constant<double>::n = LARGE;
  Constant<double>::value = 1.0;
  Problem8 p(Constant<double>::f, std::vector<double>(LARGE, 0.0), 0.0, 0.0);
  EXPECT_EQ(p.to(1.0), RKF45_RELERR_RAISED);
  p.flag = 0;
  EXPECT_EQ(p.to(1.0), RKF45_INVALID);
}

// ---------------------------------------------------------------------------
// fatal blocks: written to standard error, exit status 1

template <typename Real>
void provoke_pure_relative_continued() {
  Constant<Real>::n = 1;
  Constant<Real>::value = Real(0);
  Problem<Real> p(Constant<Real>::f, {Real(0)}, Real(0), Real(1e-5));
  p.abserr = Real(0);
  if (p.to(Real(1)) != RKF45_PURE_RELATIVE) std::exit(2);
  p.flag = RKF45_REACHED;
  p.to(Real(1));
}

template <typename Real>
void provoke_pure_relative_acknowledged_without_abserr() {
  Constant<Real>::n = 1;
  Constant<Real>::value = Real(0);
  Problem<Real> p(Constant<Real>::f, {Real(0)}, Real(0), Real(1e-5));
  p.abserr = Real(0);
  if (p.to(Real(1)) != RKF45_PURE_RELATIVE) std::exit(2);
  p.to(Real(1));  // 5 passed back, ABSERR still 0
}

template <typename Real>
void provoke_tolerances_not_raised() {
  Poisoned<Real>::n = 1;
  Poisoned<Real>::armed = true;
  Problem<Real> p(Poisoned<Real>::f, {Real(1)}, Real(1), Real(1e-5));
  if (p.to(Real(2)) != RKF45_TOO_SMALL_STEP) std::exit(2);
  Poisoned<Real>::armed = false;
  p.flag = RKF45_REACHED;
  p.to(Real(2));
}

template <typename Real, std::int32_t FLAG>
void provoke_passed_back() {
  Problem<Real> p(logistic<Real>, {Real(1)}, Real(0), Real(1e-5));
  if (p.to(Real(1)) != RKF45_REACHED) std::exit(2);
  p.flag = FLAG;
  p.to(Real(2));
}

template <typename Real>
void provoke_no_work_arrays() {
  rkf45_set_work_memory([](std::size_t) -> void * { return nullptr; }, nullptr);
  Constant<Real>::n = LARGE;
  Constant<Real>::value = Real(1);
  Problem<Real> p(Constant<Real>::f, std::vector<Real>(LARGE, Real(0)), Real(0), Real(1e-5));
  p.to(Real(1));
}

struct FatalCase {
  const char *name;
  void (*provoke)();
  std::string text;
};
void PrintTo(const FatalCase &c, std::ostream *os) { *os << c.name; }

class Rkf45FatalDeathTest : public testing::TestWithParam<FatalCase> {};

// catches a fatal block with a wrong line, header or order, written in
// more or fewer writes than lines, an exit status other than 1, and a
// protocol break that is not fatal
TEST_P(Rkf45FatalDeathTest, WritesTheBlockExitsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(GetParam().provoke(), testing::ExitedWithCode(1), testing::Eq(GetParam().text));
}

std::vector<FatalCase> fatal_cases() {
  const char *R8 = R8_RKF45_FATAL_HEADER;
  const char *R4 = R4_RKF45_FATAL_HEADER;
  return {
      {"FiveContinued", provoke_pure_relative_continued<double>,
       fatal_text(R8, RKF45_FATAL_PURE_RELATIVE)},
      {"FiveAckWithoutAbserr",
       provoke_pure_relative_acknowledged_without_abserr<double>,
       fatal_text(R8, RKF45_FATAL_NOT_ACKNOWLEDGED)},
      {"SixNotRaised", provoke_tolerances_not_raised<double>,
       fatal_text(R8, RKF45_FATAL_TOLERANCES_NOT_RAISED)},
      {"SixPassedBack", provoke_passed_back<double, 6>, fatal_text(R8, RKF45_FATAL_NOT_ACKNOWLEDGED)},
      {"SevenPassedBack", provoke_passed_back<double, 7>,
       fatal_text(R8, RKF45_FATAL_NOT_ACKNOWLEDGED)},
      {"EightPassedBack", provoke_passed_back<double, 8>,
       fatal_text(R8, RKF45_FATAL_NOT_ACKNOWLEDGED)},
      {"NoWorkArrays", provoke_no_work_arrays<double>, fatal_text(R8, RKF45_FATAL_NO_WORK_ARRAYS)},
      {"R4FiveContinued", provoke_pure_relative_continued<float>,
       fatal_text(R4, RKF45_FATAL_PURE_RELATIVE)},
      {"R4SixNotRaised", provoke_tolerances_not_raised<float>,
       fatal_text(R4, RKF45_FATAL_TOLERANCES_NOT_RAISED)},
      {"R4EightPassedBack", provoke_passed_back<float, 8>,
       fatal_text(R4, RKF45_FATAL_NOT_ACKNOWLEDGED)},
      {"R4NoWorkArrays", provoke_no_work_arrays<float>, fatal_text(R4, RKF45_FATAL_NO_WORK_ARRAYS)},
  };
}

INSTANTIATE_TEST_SUITE_P(Rkf45, Rkf45FatalDeathTest, testing::ValuesIn(fatal_cases()),
                         CaseName());

// ---------------------------------------------------------------------------
// the memory before any start (in a fresh process)

template <typename Real>
void report_initial_state(std::string &mismatches) {
  const IntegratorStateOf<Real> initial = {
      .STEP_SIZE = Real(-1), .CLOSE_OUTPUT_COUNT = -1, .ABSERR_SAVE = Real(-1),
      .RELERR_SAVE = Real(-1), .EVAL_COUNT = -1, .STEP_SIZE_SET = -1000,
      .RESUME_FLAG = -1000, .KFLAG = -1000};
  if (!(Rkf45Member<Real>::state() == initial)) {
    mismatches += testing::PrintToString(Rkf45Member<Real>::state()) + " at process start\n";
  }
}

void check_before_any_start() {
  std::string mismatches;
  report_initial_state<double>(mismatches);
  report_initial_state<float>(mismatches);

  // a continuation at t = t_out is refused, since KFLAG is not 3
  Problem8 p(harmonic<double>, {1.0, 0.0}, 0.0, 1e-6, RKF45_REACHED);
  p.yp = {0.0, -1.0};  // the caller's derivative, taken as it is
  if (p.to(0.0) != RKF45_INVALID) mismatches += "t = t_out not refused\n";
  // one elsewhere integrates without a start: no evaluation at t, a first
  // attempt of magnitude 1 from STEP_SIZE, the count running on from -1
  p.flag = RKF45_REACHED;
  if (p.to(3.0) != RKF45_REACHED) mismatches += "did not reach t_out\n";
  if (Counted<double>::first_time != 0.25) {
    mismatches += "first evaluation at " + std::to_string(Counted<double>::first_time) + "\n";
  }
  if (R8_RKF45_STATE().EVAL_COUNT != p.evaluations - 1) mismatches += "EVAL_COUNT restarted\n";
  if (std::fabs(p.y[0] - std::cos(3.0)) > 1e-5) mismatches += "inaccurate\n";
  std::fputs(mismatches.c_str(), stderr);
  std::exit(0);
}

// catches memory that does not hold the stated initial values, and a
// continuation before any start that is refused or treated as a start
TEST(Rkf45FirstCallDeathTest, ContinuationBeforeAnyStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_before_any_start(), testing::ExitedWithCode(0), testing::Eq(""));
}

}  // namespace
