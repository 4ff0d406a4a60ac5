// The controller's per-pass pieces; see control.h.
#include "controller/control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "output/format.h"
#include "rkf45/rkf45.h"

double logistic(double z) { return 1.0 / (std::exp(-z) + 1.0); }

void controller_signals(const double y[], double row[]) {
  // leg signals: the oscillator and the ends of the chains
  row[LF] = y[0];
  row[RF] = y[10];
  row[LM] = y[4];
  row[RM] = y[13];
  row[LR] = y[7];
  row[RR] = y[16];
  // lift signals lie between -3 and 1: -1 for a lift state of 0
  row[LF_l] = 4.0 * logistic(y[17]) - 3.0;
  row[RF_l] = 4.0 * logistic(y[20]) - 3.0;
  row[LM_l] = 4.0 * logistic(y[18]) - 3.0;
  row[RM_l] = 4.0 * logistic(y[21]) - 3.0;
  row[LR_l] = 4.0 * logistic(y[19]) - 3.0;
  row[RR_l] = 4.0 * logistic(y[22]) - 3.0;
}

double knee_setpoint(double v, double thresh) { return v > thresh ? -0.015 : 0.015; }

double controller_set_point(int i, const double row[], double thresh) {
  const SetPoint &p = SET_POINTS[i];
  if (i >= 6) return knee_setpoint(row[p.signal], thresh);
  // hips of the r motors turn against the lift, those of the l motors with it
  const double gain = (p.motor < 3) ? -0.5 : 0.5;
  return gain * row[p.signal];
}

std::int32_t controller_react_to_flag(std::int32_t flag, double t, double *RELERR,
                                      double *ABSERR) {
  if (flag == RKF45_TOO_MANY_EVALS) {
    format_print("WARNING: flag 4 at t = %f\n", {t});
    return RKF45_REACHED;
  }
  if (flag == RKF45_CLOSE_OUTPUTS) {
    format_print("WARNING: flag 7 at t = %f\n", {t});
    return RKF45_REACHED;
  }
  if (flag == RKF45_TOO_SMALL_STEP) {
    // the integrator continues after a 6 only once a tolerance has grown
    *ABSERR = *ABSERR * 1.1;
    *RELERR = *RELERR * 1.1;
    format_print("WARNING: flag 6: abserr = %f\n", {*ABSERR});
    return RKF45_REACHED;
  }
  return flag;
}

bool speed_meter_update(SpeedMeter &meter, double x, double z, bool walking,
                        double *average) {
  bool complete = false;
  const double dx = x - meter.previous_x;
  const double dz = z - meter.previous_z;
  const double d = std::sqrt(dx * dx + dz * dz);
  if (walking) {
    meter.sum += d / CONTROL_PERIOD;
    meter.count += 1;
    if (meter.count > SPEED_WINDOW - 1) {
      *average = meter.sum / meter.count;
      meter.sum = 0.0;
      meter.count = 0;
      complete = true;
    }
  }
  meter.previous_x = x;
  meter.previous_z = z;
  return complete;
}

void controller_open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // the lowest free descriptor: fd itself, the ones below being open
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool controller_wants_help(const char *argument) {
  return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

double controller_degrees(const char *argument) { return std::atof(argument); }

std::string controller_file_name_part(const char *robot_name) {
  std::string name(robot_name ? robot_name : "");
  for (char &c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}
