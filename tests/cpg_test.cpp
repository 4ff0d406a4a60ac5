// The oscillator network's derivative function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cpg/cpg.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr double TAU_ANTI = 0.5513288954217919;
constexpr double K_ANTI = 1.9999999999999993;

// the parameters start-up derives for a gait phase in degrees
void set_gait(double degrees) {
  const double phase = degrees * PI / 180.0;
  const double tau = std::tan(phase / 3.0) / PI;
  cpg_set_parameters(5.0, 1.0, PI, tau, std::sqrt(tau * tau * PI * PI + 1.0),
                     std::sin(1.5707963267948966 - 0.5 * phase));
}

struct Derivatives {
  double yp[CPG_STATE_SIZE];
  explicit Derivatives(const double *y, double t = 0.0) { cpg_derivatives(t, y, yp); }
};

// catches a parameter stored in the wrong field
TEST(Cpg, SetParametersStoresTheBlockInOrder) {
  cpg_set_parameters(1, 2, 3, 4, 5, 6);
  const CpgParameters &p = cpg_parameters();
  EXPECT_EQ(p.alpha, 1);
  EXPECT_EQ(p.mu, 2);
  EXPECT_EQ(p.omega, 3);
  EXPECT_EQ(p.tau, 4);
  EXPECT_EQ(p.k, 5);
  EXPECT_EQ(p.thresh, 6);
}

// catches a time dependence slipping into the autonomous network
TEST(Cpg, ResultDependsOnlyOnTheState) {
  set_gait(60);
  double y[CPG_STATE_SIZE];
  for (int i = 0; i < CPG_STATE_SIZE; ++i) y[i] = 0.1 * i - 0.9;
  const Derivatives a(y, 0.0), b(y, 123.456);
  for (int i = 0; i < CPG_STATE_SIZE; ++i) EXPECT_EQ(a.yp[i], b.yp[i]) << i;
}

// catches a wrong antiphase literal (the computed sqrt(3) differs in the
// last place) or a reordered k_anti product
TEST(Cpg, AntiphaseConstantsForOmegaPi) {
  set_gait(60);
  double y[CPG_STATE_SIZE] = {};
  y[8] = 1.0;
  const Derivatives d(y);
  EXPECT_EQ(d.yp[8], -1.0 / TAU_ANTI);
  EXPECT_EQ(d.yp[9], K_ANTI / TAU_ANTI);
  // the lift filters use tau_anti, not tau
  y[8] = 0.0;
  y[17] = 1.0;
  EXPECT_EQ(Derivatives(y).yp[17], -1.0 / TAU_ANTI);
}

// catches the lift drive applied at rest, or to the wrong filters
TEST(Cpg, ZeroStateIsAtRestUnlessThresholdIsNegative) {
  double y[CPG_STATE_SIZE] = {};
  set_gait(60);  // thresh > 0
  for (double v : Derivatives(y).yp) EXPECT_EQ(v, 0.0);
  set_gait(240);  // thresh < 0: every leg at 0 lies above it
  ASSERT_LT(cpg_parameters().thresh, 0.0);
  const Derivatives d(y);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(d.yp[i], 0.0) << i;
  for (int i = 17; i < 23; ++i) EXPECT_EQ(d.yp[i], 5.0 / TAU_ANTI) << i;
}

// catches '<=' in place of the strict comparison, and NaN driving a filter
TEST(Cpg, LegSignalEqualToThresholdOrNaNGivesDriveZero) {
  set_gait(120);
  const double thresh = cpg_parameters().thresh;
  const int sources[6] = {CPG_LF, CPG_LM, CPG_LR, CPG_RF, CPG_RM, CPG_RR};
  for (int leg = 0; leg < 6; ++leg) {
    for (double source : {thresh, std::numeric_limits<double>::quiet_NaN()}) {
      double y[CPG_STATE_SIZE] = {};
      y[sources[leg]] = source;
      y[17 + leg] = 2.0;
      EXPECT_EQ(Derivatives(y).yp[17 + leg], -2.0 / TAU_ANTI) << "leg " << leg;
    }
    double y[CPG_STATE_SIZE] = {};
    y[sources[leg]] = std::nextafter(thresh, 2.0);
    EXPECT_EQ(Derivatives(y).yp[17 + leg], 5.0 / TAU_ANTI) << "leg " << leg;
  }
}

// catches chain stages wired to the wrong input
TEST(Cpg, EachStageFollowsItsOwnInput) {
  set_gait(90);
  const CpgParameters p = cpg_parameters();
  // a unit input on one state drives exactly the stages fed by it
  const struct { int source; int fed[4]; } wiring[] = {
      {2, {3, -1, -1, -1}}, {4, {5, 11, 18, -1}}, {7, {14, 19, -1, -1}},
      {9, {10, -1, -1, -1}}, {12, {13, -1, -1, -1}}, {15, {16, -1, -1, -1}},
  };
  for (const auto &w : wiring) {
    double y[CPG_STATE_SIZE] = {};
    y[w.source] = 1.0;
    const Derivatives d(y);
    for (int i = 2; i < CPG_STATE_SIZE; ++i) {
      bool fed = false;
      for (int f : w.fed) fed = fed || f == i;
      if (i == w.source) continue;
      if (!fed) {
        EXPECT_EQ(d.yp[i], 0.0) << "state " << i << " from " << w.source;
      }
    }
    const int first = w.fed[0];
    const double gain = first <= 7 ? p.k / p.tau : K_ANTI / TAU_ANTI;
    EXPECT_EQ(d.yp[first], gain) << first;
  }
}

// catches the radial factor formed from s instead of the square of sqrt(s)
TEST(Cpg, OnTheLimitCycleTheOscillatorOnlyRotates) {
  set_gait(60);
  for (double angle : {0.0, 0.3, 1.0, 2.5, 4.0}) {
    double y[CPG_STATE_SIZE] = {};
    y[0] = std::cos(angle);
    y[1] = std::sin(angle);
    const Derivatives d(y);
    EXPECT_NEAR(d.yp[0], -PI * y[1], 1e-14);
    EXPECT_NEAR(d.yp[1], PI * y[0], 1e-14);
  }
  // off the cycle, the exact grouping: a = (mu - r*r)*alpha
  double y[CPG_STATE_SIZE] = {0.7, 0.7};
  const double r = std::sqrt(0.7 * 0.7 + 0.7 * 0.7);
  const double a = (1.0 - r * r) * 5.0;
  const Derivatives d(y);
  EXPECT_EQ(d.yp[0], a * 0.7 - 0.7 * PI);
  EXPECT_EQ(d.yp[1], a * 0.7 + 0.7 * PI);
}

// at 180 degrees the lag stages match the antiphase stages up to rounding
TEST(Cpg, HalfPeriodGaitMatchesTheAntiphaseStages) {
  set_gait(180);
  const CpgParameters &p = cpg_parameters();
  EXPECT_EQ(p.thresh, 0.0);
  EXPECT_NEAR(p.tau, TAU_ANTI, 1e-15);
  EXPECT_NEAR(p.k, K_ANTI, 1e-15);
}

// a phase of 0 makes tau 0: the lag stages divide by zero, as IEEE says
TEST(Cpg, ZeroTauGivesInfinitiesAndNaN) {
  set_gait(0);
  double y[CPG_STATE_SIZE] = {0.7, 0.7};
  const Derivatives d(y);
  EXPECT_EQ(d.yp[2], std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(d.yp[3]));  // 0/0
  EXPECT_TRUE(std::isfinite(d.yp[8]));
}

}  // namespace
