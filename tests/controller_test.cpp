// The control loop's pieces: signals, set-points, the FLAG reaction and the
// speed meter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "controller/control.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// catches columns interleaved in state order instead of left/right pairs
TEST(Signals, RowTakesLegAndLiftStatesInColumnOrder) {
  double y[23];
  for (int i = 0; i < 23; ++i) y[i] = 0.0;
  y[0] = 1; y[10] = 2; y[4] = 3; y[13] = 4; y[7] = 5; y[16] = 6;
  y[17] = 5.0;  // LF lift state
  y[20] = -40;  // RF lift state: logistic -> 0
  double row[SIGNAL_COUNT];
  controller_signals(y, row);
  const double legs[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(row[i], legs[i]);
  EXPECT_EQ(row[LF_l], 4.0 * (1.0 / (std::exp(-5.0) + 1.0)) - 3.0);
  EXPECT_NEAR(row[LF_l], 0.97323, 1e-5);
  EXPECT_NEAR(row[RF_l], -3.0, 1e-12);
  for (int i : {LM_l, RM_l, LR_l, RR_l}) EXPECT_EQ(row[i], -1.0);  // lift state 0
}

// catches '>=' for the knee threshold and a NaN lifting a knee
TEST(SetPoints, KneeIsRaisedOnlyStrictlyAboveThreshold) {
  EXPECT_EQ(knee_setpoint(0.6, 0.5), -0.015);
  EXPECT_EQ(knee_setpoint(0.5, 0.5), 0.015);
  EXPECT_EQ(knee_setpoint(0.4, 0.5), 0.015);
  EXPECT_EQ(knee_setpoint(std::numeric_limits<double>::quiet_NaN(), 0.5), 0.015);
}

// catches a swapped motor, a lost sign, or a right leg driving an l motor
TEST(SetPoints, TwelveInTheirOrderWithTheirSources) {
  double row[SIGNAL_COUNT];
  for (int i = 0; i < 6; ++i) row[i] = (i % 2) ? 0.9 : -0.9;  // left legs low, right high
  for (int i = 6; i < 12; ++i) row[i] = 0.1 * (i - 5);
  const struct { const char *motor; double value; } expected[12] = {
      {"hip_motor_r2", -0.5 * row[LF_l]}, {"hip_motor_l2", 0.5 * row[RF_l]},
      {"hip_motor_r1", -0.5 * row[LM_l]}, {"hip_motor_l1", 0.5 * row[RM_l]},
      {"hip_motor_r0", -0.5 * row[LR_l]}, {"hip_motor_l0", 0.5 * row[RR_l]},
      {"knee_motor_r2", 0.015},  {"knee_motor_l2", -0.015}, {"knee_motor_r1", 0.015},
      {"knee_motor_l1", -0.015}, {"knee_motor_r0", 0.015},  {"knee_motor_l0", -0.015},
  };
  for (int i = 0; i < MOTOR_COUNT; ++i) {
    EXPECT_STREQ(MOTOR_NAMES[SET_POINTS[i].motor], expected[i].motor) << i;
    EXPECT_EQ(controller_set_point(i, row, 0.5), expected[i].value) << i;
  }
}

// the loop's reaction to each FLAG: warnings, the tolerance growth after a
// 6, and every other value passed back unchanged
TEST(FlagReaction, WarnsAndContinuesWithTwo) {
  const struct { int flag; const char *console; int next; } cases[] = {
      {2, "", 2},   {-2, "", -2}, {3, "", 3}, {5, "", 5}, {8, "", 8},
      {4, "WARNING: flag 4 at t = 4.848000\n", 2},
      {7, "WARNING: flag 7 at t = 4.848000\n", 2},
      {6, "WARNING: flag 6: abserr = 0.000002\n", 2},
  };
  for (const auto &c : cases) {
    double relerr = 1.4901161193847656e-06, abserr = 1.4901161193847656e-06;
    CaptureStdout();
    const int next = controller_react_to_flag(c.flag, 4.848, &relerr, &abserr);
    EXPECT_EQ(GetCapturedStdout(), c.console) << c.flag;
    EXPECT_EQ(next, c.next) << c.flag;
    const double factor = c.flag == 6 ? 1.1 : 1.0;
    EXPECT_EQ(abserr, 1.4901161193847656e-06 * factor) << c.flag;
    EXPECT_EQ(relerr, 1.4901161193847656e-06 * factor) << c.flag;
  }
}

// each further 6 raises both tolerances by another factor 1.1
TEST(FlagReaction, RepeatedSixCompoundsTheGrowth) {
  double relerr = 1.4901161193847656e-06, abserr = 1.4901161193847656e-06;
  CaptureStdout();
  controller_react_to_flag(6, 1.0, &relerr, &abserr);
  controller_react_to_flag(6, 1.0, &relerr, &abserr);
  EXPECT_EQ(GetCapturedStdout(),
            "WARNING: flag 6: abserr = 0.000002\nWARNING: flag 6: abserr = 0.000002\n");
  EXPECT_EQ(abserr, 1.4901161193847656e-06 * 1.1 * 1.1);
  EXPECT_EQ(relerr, abserr);
}

// catches a window of 100 or 102, samples taken during the warm-up, and
// the first distance (from the origin) entering an average
TEST(SpeedMeter, AveragesEvery101WalkingSamples) {
  SpeedMeter meter;
  double average = -1;
  EXPECT_FALSE(speed_meter_update(meter, 5.0, 5.0, false, &average));  // warm-up jump
  double x = 5.0;
  for (int i = 1; i <= 100; ++i) {
    x += 0.016 * 0.25;
    EXPECT_FALSE(speed_meter_update(meter, x, 5.0, true, &average)) << i;
  }
  x += 0.016 * 0.25;
  ASSERT_TRUE(speed_meter_update(meter, x, 5.0, true, &average));
  EXPECT_NEAR(average, 0.25, 1e-9);
  EXPECT_EQ(meter.count, 0);
  EXPECT_EQ(meter.sum, 0.0);
}

// catches the vertical axis counted as ground motion
TEST(SpeedMeter, UsesTheXZPlaneOnly) {
  SpeedMeter meter;
  double average = -1;
  for (int i = 0; i < 101; ++i) {
    // x and z move 3 and 4 mm per step: 5 mm per step in the plane
    const bool done = speed_meter_update(meter, 0.003 * (i + 1), 0.004 * (i + 1), true, &average);
    EXPECT_EQ(done, i == 100);
  }
  EXPECT_NEAR(average, 0.005 / 0.016, 1e-9);
}

// a robot name is outside input that forms file paths
TEST(FileNames, SeparatorsInTheRobotNameBecomeUnderscores) {
  EXPECT_EQ(controller_file_name_part("../x"), ".._x");
  EXPECT_EQ(controller_file_name_part("a/b\\c"), "a_b_c");
  EXPECT_EQ(controller_file_name_part("hexapod"), "hexapod");
  EXPECT_EQ(controller_file_name_part(""), "");
}

}  // namespace
