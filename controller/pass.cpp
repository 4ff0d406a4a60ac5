// One pass of the control loop; see pass.h.
#include "controller/pass.h"

#include <cmath>

#include "output/format.h"
#include "output/summary.h"
#include "output/trace.h"

namespace {

constexpr double PI = 3.141592653589793;

}  // namespace

Gait controller_gait(double degrees) {
  Gait gait;
  gait.phase = degrees * PI / 180.0;
  gait.tau = std::tan(gait.phase / 3.0) / PI;
  gait.k = std::sqrt(gait.tau * gait.tau * PI * PI + 1.0);
  gait.thresh = std::sin(1.5707963267948966 - 0.5 * gait.phase);
  gait.omega = PI;
  return gait;
}

void controller_set_network(const Gait &gait) {
  cpg_set_parameters(5.0, 1.0, gait.omega, gait.tau, gait.k, gait.thresh);
}

void controller_pass(ControlPass &pass, std::FILE *trace) {
  pass.FLAG = R8_RKF45(cpg_derivatives, CPG_STATE_SIZE, pass.y, pass.yp, &pass.t, pass.t_out,
                       &pass.RELERR, pass.ABSERR, pass.FLAG);
  pass.t_out = pass.t + CONTROL_PERIOD;
  pass.FLAG = controller_react_to_flag(pass.FLAG, pass.t, &pass.RELERR, &pass.ABSERR);

  // signals and the trace row, from the first pass on
  controller_signals(pass.y, pass.row);
  matlab_trace_row(trace, pass.t, pass.row);
}

void controller_drive(RobotLink &robot, const ControlPass &pass) {
  // after the warm-up: twelve set-points in their fixed order
  const bool walking = pass.t > WARM_UP_TIME;
  if (walking) {
    for (int i = 0; i < MOTOR_COUNT; ++i)
      robot.calls.set_position(robot.motors[SET_POINTS[i].motor],
                               controller_set_point(i, pass.row, pass.thresh));
  }

  // speed in the ground plane, one average per 101 samples
  if (robot.gps != 0) {
    const double *position = robot.calls.gps_values(robot.gps);
    double average = 0.0;
    if (speed_meter_update(robot.meter, position[0], position[2], walking, &average)) {
      format_print("%s Average speed = %f\n", {robot.name, average});
      summary_write_speed(robot.summary, pass.t, average);
    }
  }
}
