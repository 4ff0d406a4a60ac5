// One pass of the control loop, as hexapod_controller runs it every 16 ms
// step and the benchmarks time it: the gait a phase lag gives, the
// integrator half (integrate, answer FLAG, signals, trace row) and the
// platform half (set-points once walking, the GPS speed sample).
#ifndef HEXAPOD_CONTROLLER_PASS_H
#define HEXAPOD_CONTROLLER_PASS_H

#include <cstdint>
#include <cstdio>

#include "controller/control.h"
#include "cpg/cpg.h"
#include "platform/robot_api.h"
#include "rkf45/rkf45.h"

// both tolerances of the loop at start-up: 100 sqrt(eps), eps = 2^-52, so
// sqrt(eps) = 2^-26 exactly and the product is 1.4901161193847656e-06
inline constexpr double CONTROL_TOLERANCE = 100.0 * 0x1p-26;

// the gait parameters of a phase lag: each lag stage delays the oscillator
// by phase/3 with gain 1; thresh = cos(phase/2)
struct Gait {
  double phase;   // rad
  double tau;     // lag stage time constant
  double k;       // lag stage gain
  double thresh;  // leg signal above which a knee is lifted
  double omega;   // oscillator frequency, rad/s
};
Gait controller_gait(double degrees);
// hand the network the gait (alpha 5, mu 1)
void controller_set_network(const Gait &gait);

// what the loop carries from pass to pass: the oscillator starts off its
// limit cycle, every chain at rest, at t = 0 with FLAG 1
struct ControlPass {
  CpgState y = {0.7, 0.7};  // the network state, 23
  CpgState yp = {};         // yp = f(t, y), 23
  double t = 0.0;
  double t_out = CONTROL_PERIOD;
  std::int32_t FLAG = RKF45_START;
  double RELERR = CONTROL_TOLERANCE;
  double ABSERR = CONTROL_TOLERANCE;
  double thresh = 0.0;             // of the gait
  double row[SIGNAL_COUNT] = {};   // the signals of the last pass
};

// the integrator half: integrate by one control period (the next output
// time counts from wherever the integrator stopped), answer FLAG, derive
// the signals and append the trace row
void controller_pass(ControlPass &pass, std::FILE *trace);

// the platform calls the platform half makes: the controller library's
// wb_motor_set_position and wb_gps_get_values in hexapod_controller, a
// world of their own in the benchmarks
struct RobotCalls {
  void (*set_position)(WbDeviceTag motor, double position);
  const double *(*gps_values)(WbDeviceTag gps);
};

// the robot side of the loop
struct RobotLink {
  RobotCalls calls = {nullptr, nullptr};
  WbDeviceTag motors[MOTOR_COUNT] = {};  // by motor table index; 0: none
  WbDeviceTag gps = 0;                   // 0: no speed is measured
  const char *name = "";                 // the robot's, on the average speed line
  std::FILE *summary = nullptr;          // the run summary
  SpeedMeter meter;
};

// the platform half, after the integrator half of the same pass: once
// walking (t past the warm-up) the twelve set-points in their fixed order,
// then with a GPS one speed sample; a completed average goes to the console
// and the run summary
void controller_drive(RobotLink &robot, const ControlPass &pass);

#endif
