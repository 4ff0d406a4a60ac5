// The controller's pass without physics, as the benchmarks run it: the
// shipped pass of controller/pass.h (one R8_RKF45 call per 16 ms step with
// the loop's answers to its FLAG, the signals, the trace row, the twelve
// set-points and the speed meter) on a physics-free robot. Beside it the
// same pass written the usual way: Boost.Odeint's controlled dopri5 over
// each period and fprintf for every text.
#ifndef HEXAPOD_BENCH_PASS_H
#define HEXAPOD_BENCH_PASS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "bench/odeint.h"
#include "controller/control.h"
#include "controller/pass.h"
#include "cpg/cpg.h"

namespace bench {

inline constexpr double PI = 3.141592653589793;
// both tolerances of the control loop
inline constexpr double TOLERANCE = CONTROL_TOLERANCE;
// the loop's warm-up in passes (10 s of oscillator time)
inline constexpr int WARM_UP_PASSES = 625;
// one pass's simulated time, s
inline constexpr double CONTROL_PERIOD_SECONDS = CONTROL_PERIOD;

// the gait parameters as start-up derives them from the phase lag
inline Gait gait(double degrees) { return controller_gait(degrees); }
// hand the network its parameters for a phase lag, as start-up does;
// returns thresh
double set_network(double degrees);

// a stream on /dev/null, buffered as a regular file is: what a text costs
// to produce, without the disk
std::FILE *null_stream();

// the physics-free GPS of a robot walking at 0.1 m/s along x
struct FakeGps {
  double xyz[3] = {0.0, 0.0, 0.0};
  const double *read() {
    xyz[0] += 0.1 * CONTROL_PERIOD;
    return xyz;
  }
};

// hexapod_controller's pass (controller_pass, then controller_drive) on a
// robot whose motors are the slots of set_points and whose GPS reads the
// position handed to run; motor i has tag i + 1, the GPS tag 13
struct OursPass {
  ControlPass pass;
  RobotLink robot;
  double set_points[MOTOR_COUNT] = {};  // by motor table index
  std::FILE *trace;

  explicit OursPass(double degrees, std::FILE *trace_stream = null_stream(),
                    std::FILE *summary_stream = null_stream());
  // needs standard output quiet: warnings and averages print there
  void run(const double *position);
};

// the network as a Boost.Odeint system
using OdeState = std::array<double, CPG_STATE_SIZE>;
struct OdeNetwork {
  void operator()(const OdeState &x, OdeState &dxdt, double t) const {
    cpg_derivatives(t, x.data(), dxdt.data());
  }
};

// the same pass written the usual way: a controlled dopri5 with the same
// tolerances integrates each period, fprintf writes every text
struct Dopri5Pass {
  using Stepper = boost::numeric::odeint::controlled_runge_kutta<
      boost::numeric::odeint::runge_kutta_dopri5<OdeState>>;
  OdeState x = {0.7, 0.7};
  double t = 0.0;
  double thresh;
  Stepper stepper = boost::numeric::odeint::make_controlled(
      TOLERANCE, TOLERANCE, boost::numeric::odeint::runge_kutta_dopri5<OdeState>());
  SpeedMeter meter;
  double row[SIGNAL_COUNT] = {};
  double set_points[MOTOR_COUNT] = {};
  std::FILE *trace;
  std::FILE *summary;
  const char *robot_name = "hexapod";

  explicit Dopri5Pass(double degrees, std::FILE *trace_stream = null_stream(),
                      std::FILE *summary_stream = null_stream())
      : thresh(set_network(degrees)), trace(trace_stream), summary(summary_stream) {}

  void run(const double *position) {
    // by reference, so that the stepper's derivative (first same as last)
    // and its state carry over from period to period
    boost::numeric::odeint::integrate_adaptive(std::ref(stepper), OdeNetwork{}, x, t,
                                               t + CONTROL_PERIOD, CONTROL_PERIOD);
    t += CONTROL_PERIOD;
    controller_signals(x.data(), row);
    std::fprintf(trace, "%f %f %f %f %f %f %f %f %f %f %f %f %f\n", t, row[0], row[1], row[2],
                 row[3], row[4], row[5], row[6], row[7], row[8], row[9], row[10], row[11]);
    const bool walking = t > WARM_UP_TIME;
    if (walking) {
      for (int i = 0; i < MOTOR_COUNT; ++i)
        set_points[SET_POINTS[i].motor] = controller_set_point(i, row, thresh);
    }
    double average = 0.0;
    if (speed_meter_update(meter, position[0], position[2], walking, &average)) {
      std::fprintf(stdout, "%s Average speed = %f\n", robot_name, average);
      std::fprintf(summary, " t = %3f, avSpeed = %f\n", t, average);
    }
  }
};

// standard output sent to /dev/null while this lives (the pass prints its
// warnings and averages there); the benchmark's own report comes after
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_;
};

}  // namespace bench

#endif
