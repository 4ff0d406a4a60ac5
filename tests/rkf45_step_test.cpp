// The Fehlberg step, both precisions: the stated vectors bit for bit, the
// order, times and vectors of the five evaluations, in-place solutions and
// component-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rkf45/rkf45.h"
#include "rkf45/rkf45_member.h"
#include "tests/case_name.h"

namespace {

// ---------------------------------------------------------------------------
// a right-hand side that records each evaluation, then delegates

template <typename Real>
struct Evaluations {
  using Rhs = void (*)(Real t, const Real y[], Real yp[]);
  static inline Rhs rhs = nullptr;
  static inline int calls = 0;
  static inline Real times[8];
  static inline const Real *inputs[8];
  static inline Real *outputs[8];
  static inline Real input0[8];  // component 0 of each input state (when n > 0)
  static inline bool has_component = true;

  static void reset(Rhs r, bool components = true) {
    rhs = r;
    calls = 0;
    has_component = components;
  }
  static void f(Real t, const Real y[], Real yp[]) {
    if (calls < 8) {
      times[calls] = t;
      inputs[calls] = y;
      outputs[calls] = yp;
      if (has_component) input0[calls] = y[0];
    }
    ++calls;
    if (rhs) rhs(t, y, yp);
  }
};
using Evaluations8 = Evaluations<double>;
using Evaluations4 = Evaluations<float>;

// y' = 0.25 y (1 - y/20), computed as (1 - y/20)(0.25 y)
void logistic(double, const double y[], double yp[]) { yp[0] = (1.0 - y[0] / 20.0) * (0.25 * y[0]); }
// the same expression in double from the widened state, rounded once
void logistic_r4(float, const float y[], float yp[]) {
  const double v = y[0];
  yp[0] = float((1.0 - v / 20.0) * (0.25 * v));
}
// y1' = y2, y2' = -y1
void oscillator(double, const double y[], double yp[]) {
  yp[0] = y[1];
  yp[1] = -y[0];
}
void constant_one(double, const double[], double yp[]) { yp[0] = 1.0; }
void fourth_power(double t, const double[], double yp[]) { yp[0] = t * t * t * t; }
void fifth_power(double t, const double[], double yp[]) { yp[0] = t * t * t * t * t; }

// which vectors each evaluation reads and writes, by work index
// (1..5 = work1..work5): stages 2..5 read work5, stage 6 reads work1
constexpr int STAGE_INPUT[5] = {5, 5, 5, 5, 1};
constexpr int STAGE_OUTPUT[5] = {1, 2, 3, 4, 5};

// ---------------------------------------------------------------------------
// double precision: the stated vectors

struct StepCase {
  std::string name;
  DerivativeFunction rhs;
  std::vector<double> y, yp;
  double t, h;
  std::vector<double> times;               // the five evaluation times
  std::vector<double> stage_inputs;        // component 0 of the five input states, or empty
  std::vector<double> k3_to_k6;            // work2..work5 (component 0), or empty
  std::vector<double> solution;
};
void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

std::vector<StepCase> step_cases() {
  const std::vector<double> logistic_times = {0.25, 0.375, 0.9230769230769231, 1.0, 0.5};
  return {
      {"LogisticForward", logistic, {1.0}, {0.2375}, 0.0, 1.0, logistic_times, {},
       {0.25827400657123983, 0.2917832237709904, 0.29708183422659173, 0.26540338956528625},
       {1.2660458134429557}},
      {"LogisticBackward", logistic, {1.0}, {0.2375}, 0.0, -1.0,
       {-0.25, -0.375, -0.9230769230769231, -1.0, -0.5}, {}, {}, {0.7875104603126568}},
      {"Oscillator", oscillator, {1.0, 0.0}, {0.0, -1.0}, 0.0, 0.5,
       {0.125, 0.1875, 6.0 / 13.0, 0.5, 0.25}, {}, {}, {0.8775966546474359, -0.4794270833333333}},
      {"ConstantPeriod", constant_one, {0.0}, {1.0}, 0.0, 0.016,
       {0.004, 0.006, 0.014769230769230769, 0.016, 0.008},
       {0.004, 0.006, 0.014769230769230769, 0.016, 0.008}, {1.0, 1.0, 1.0, 1.0}, {0.016}},
      // one unit in the last place below 1: the weights' sum times the
      // rounded quotient 1/7618050
      {"ConstantUnitStep", constant_one, {0.0}, {1.0}, 0.0, 1.0, logistic_times, {},
       {1.0, 1.0, 1.0, 1.0}, {0.9999999999999999}},
      // the multipliers as true quotients: at this h a product with the
      // rounded reciprocal (h * (1/2197) etc.) gives a different input state
      // in each of stages 4, 5 and 6 and a different solution
      {"ConstantQuotients", constant_one, {0.0}, {1.0}, 0.0, 0.023,
       {0.023 / 4, (3 * 0.023) / 8, (12 * 0.023) / 13, 0.023, 0.023 / 2},
       {0.023 / 4, 4 * ((3 * 0.023) / 32), 2028 * (0.023 / 2197), 4104 * (0.023 / 4104),
        10260 * (0.023 / 20520)},
       {1.0, 1.0, 1.0, 1.0}, {7618050 * (0.023 / 7618050)}},
      // h = 0: every evaluation at t, every input state y, the solution y
      {"ZeroStep", logistic, {1.0}, {0.2375}, 0.75, 0.0, {0.75, 0.75, 0.75, 0.75, 0.75},
       {1.0, 1.0, 1.0, 1.0, 1.0}, {}, {1.0}},
  };
}

class FehlbergStepVectors : public testing::TestWithParam<StepCase> {};

// catches a wrong coefficient, grouping, time argument or evaluation order,
// a product with a rounded reciprocal in place of a true quotient, and a
// step that writes y or yp
TEST_P(FehlbergStepVectors, ReproducesTheStatedValues) {
  const StepCase &c = GetParam();
  const int n = int(c.y.size());
  std::vector<double> y = c.y, yp = c.yp;
  std::vector<double> w1(n), w2(n), w3(n), w4(n), w5(n), solution(n);
  Evaluations8::reset(c.rhs);
  R8_FEHLBERG_STEP(Evaluations8::f, n, y.data(), c.t, c.h, yp.data(), w1.data(), w2.data(),
                   w3.data(), w4.data(), w5.data(), solution.data());

  ASSERT_EQ(Evaluations8::calls, 5);
  double *work[6] = {nullptr, w1.data(), w2.data(), w3.data(), w4.data(), w5.data()};
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(Evaluations8::times[e], c.times[e]) << "evaluation " << e + 1;
    EXPECT_EQ(Evaluations8::inputs[e], work[STAGE_INPUT[e]]) << "evaluation " << e + 1;
    EXPECT_EQ(Evaluations8::outputs[e], work[STAGE_OUTPUT[e]]) << "evaluation " << e + 1;
    if (!c.stage_inputs.empty()) {
      EXPECT_EQ(Evaluations8::input0[e], c.stage_inputs[e]) << "evaluation " << e + 1;
    }
  }
  if (!c.k3_to_k6.empty()) {
    EXPECT_EQ(w2[0], c.k3_to_k6[0]);
    EXPECT_EQ(w3[0], c.k3_to_k6[1]);
    EXPECT_EQ(w4[0], c.k3_to_k6[2]);
    EXPECT_EQ(w5[0], c.k3_to_k6[3]);
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(solution[i], c.solution[i]) << "component " << i;
  // work1 ends holding the input state of stage 6
  EXPECT_EQ(w1[0], Evaluations8::input0[4]);
  EXPECT_EQ(y, c.y);
  EXPECT_EQ(yp, c.yp);
}

// catches a solution loop that reads work1 after writing it (the driver
// always passes work1 as the solution)
TEST_P(FehlbergStepVectors, InPlaceSolutionSameBits) {
  const StepCase &c = GetParam();
  const int n = int(c.y.size());
  std::vector<double> w1(n), w2(n), w3(n), w4(n), w5(n);
  Evaluations8::reset(c.rhs);
  R8_FEHLBERG_STEP(Evaluations8::f, n, c.y.data(), c.t, c.h, c.yp.data(), w1.data(), w2.data(),
                   w3.data(), w4.data(), w5.data(), w1.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(w1[i], c.solution[i]) << "component " << i;
}

INSTANTIATE_TEST_SUITE_P(R8, FehlbergStepVectors, testing::ValuesIn(step_cases()),
                         CaseName());

// catches a wrong node (c_i) or weight: the pair integrates polynomials of
// degree 4 exactly up to rounding, but not degree 5 (683/4160, not 1/6)
TEST(FehlbergStep, PolynomialOrder) {
  double y[1] = {0.0}, yp[1] = {0.0}, w[5][1], solution[1];
  R8_FEHLBERG_STEP(fourth_power, 1, y, 0.0, 1.0, yp, w[0], w[1], w[2], w[3], w[4], solution);
  EXPECT_NEAR(solution[0], 0.2, 4e-16);
  R8_FEHLBERG_STEP(fifth_power, 1, y, 0.0, 1.0, yp, w[0], w[1], w[2], w[3], w[4], solution);
  EXPECT_NEAR(solution[0], 683.0 / 4160.0, 4e-16);
}

// ---------------------------------------------------------------------------
// single precision

// catches a single-precision member that rounds at the wrong places: the
// third time is the float nearest 12/13 (double time, rounded once) and
// the solution differs from the double result rounded to float
TEST(FehlbergStepR4, LogisticStatedValues) {
  const float y[1] = {1.0f}, yp[1] = {0.2375f};
  float w1[1], w2[1], w3[1], w4[1], w5[1], solution[1];
  Evaluations4::reset(logistic_r4);
  R4_FEHLBERG_STEP(Evaluations4::f, 1, y, 0.0f, 1.0f, yp, w1, w2, w3, w4, w5, solution);
  ASSERT_EQ(Evaluations4::calls, 5);
  const float times[5] = {0.25f, 0.375f, 0.9230769276618958f, 1.0f, 0.5f};
  for (int e = 0; e < 5; ++e) EXPECT_EQ(Evaluations4::times[e], times[e]) << "evaluation " << e + 1;
  EXPECT_EQ(solution[0], 1.2660458087921143f);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(yp[0], 0.2375f);

  // in place, as the driver calls it
  R4_FEHLBERG_STEP(logistic_r4, 1, y, 0.0f, 1.0f, yp, w1, w2, w3, w4, w5, w1);
  EXPECT_EQ(w1[0], 1.2660458087921143f);
}

// catches a single-precision quantity evaluated in float throughout where
// it is formed in double and rounded once (m3, the times t + 3h/8 and
// t + 12h/13, the input states of stages 3 to 6, the solution): at these
// inputs each of them would come out different
TEST(FehlbergStepR4, RoundsOnceWhereFormedInDouble) {
  static constexpr float K = -8.6f;
  const float y[1] = {8.97f}, yp[1] = {K};
  float w1[1], w2[1], w3[1], w4[1], w5[1], solution[1];
  Evaluations4::reset([](float, const float[], float out[]) { out[0] = K; });
  R4_FEHLBERG_STEP(Evaluations4::f, 1, y, 1.38f, 0.837f, yp, w1, w2, w3, w4, w5, solution);
  ASSERT_EQ(Evaluations4::calls, 5);
  const float times[5] = {1.58924997f, 1.69387496f, 2.15261531f, 2.21700001f, 1.79850006f};
  const float inputs[5] = {7.17045021f, 6.27067518f, 2.32550764f, 1.77179968f, 5.37090015f};
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(Evaluations4::times[e], times[e]) << "evaluation " << e + 1;
    EXPECT_EQ(Evaluations4::input0[e], inputs[e]) << "evaluation " << e + 1;
  }
  EXPECT_EQ(solution[0], 1.77179968f);
}

// ---------------------------------------------------------------------------
// both precisions: component counts

// a decoupled system over a test-chosen number of components: each
// component is its own logistic equation with a time-dependent drive
template <typename Real>
struct Decoupled {
  static inline int n = 0;
  static void f(Real t, const Real y[], Real yp[]) {
    for (int i = 0; i < n; ++i) yp[i] = (Real(1) - y[i] / Real(20)) * (Real(0.25) * y[i]) + t * t;
  }
};

template <typename Real>
class FehlbergStepComponents : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(FehlbergStepComponents, Precisions);

// catches loops over the components that are processed in groups (four at
// a time, the last group overlapping the one before: by 3 components at
// n = 5, by 1 at 7 and 23) giving a different result from the one-component
// evaluation, a group that misses the last components, or stage 6's
// in-place overlap reading a slot it has already rewritten
TYPED_TEST(FehlbergStepComponents, EachComponentAsAlone) {
  using Real = TypeParam;
  using System = Decoupled<Real>;
  const Real t = Real(0.3), h = Real(0.7);
  for (int n : {1, 2, 3, 4, 5, 7, 23, 24}) {
    std::vector<Real> y(n), yp(n), w(5 * n), solution(n);
    for (int i = 0; i < n; ++i) y[i] = Real(0.5) + Real(0.75) * Real(i);
    System::n = n;
    System::f(t, y.data(), yp.data());
    Rkf45Member<Real>::step(System::f, n, y.data(), t, h, yp.data(), &w[0], &w[n], &w[2 * n],
                       &w[3 * n], &w[4 * n], solution.data());
    for (int i = 0; i < n; ++i) {
      Real yi[1] = {y[i]}, ypi[1] = {yp[i]}, wi[5], si[1];
      System::n = 1;
      Rkf45Member<Real>::step(System::f, 1, yi, t, h, ypi, &wi[0], &wi[1], &wi[2], &wi[3], &wi[4], si);
      System::n = n;
      EXPECT_EQ(solution[i], si[0]) << "n = " << n << ", component " << i;
      for (int k = 1; k < 5; ++k) EXPECT_EQ(w[k * n + i], wi[k]) << "n " << n << " work" << k + 1;
    }
  }
}

// catches a step that touches a component, or skips or reorders an
// evaluation, when n_equations is 0 or negative
TYPED_TEST(FehlbergStepComponents, NoComponentsStillFiveEvaluations) {
  using Real = TypeParam;
  using Record = Evaluations<Real>;
  for (int n : {0, -3}) {
    Real y[1] = {Real(7)}, yp[1] = {Real(8)}, w[5][1], solution[1] = {Real(9)};
    for (auto &v : w) v[0] = Real(-5);
    Record::reset(nullptr, false);
    Rkf45Member<Real>::step(Record::f, n, y, Real(0), Real(1), yp, w[0], w[1], w[2], w[3], w[4],
                       solution);
    ASSERT_EQ(Record::calls, 5) << "n = " << n;
    const Real times[5] = {Real(0.25), Real(0.375), Real(12.0 / 13.0), Real(1), Real(0.5)};
    for (int e = 0; e < 5; ++e) {
      EXPECT_EQ(Record::times[e], times[e]) << "n " << n << " evaluation " << e + 1;
      EXPECT_EQ(Record::inputs[e], w[STAGE_INPUT[e] - 1]) << "n " << n << " evaluation " << e + 1;
      EXPECT_EQ(Record::outputs[e], w[STAGE_OUTPUT[e] - 1]) << "n " << n << " evaluation " << e + 1;
    }
    EXPECT_EQ(y[0], Real(7));
    EXPECT_EQ(yp[0], Real(8));
    EXPECT_EQ(solution[0], Real(9));
    for (auto &v : w) EXPECT_EQ(v[0], Real(-5)) << "n = " << n;
  }
}

}  // namespace
