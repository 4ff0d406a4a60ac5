// The benchmarks' physics-free robot around the shipped pass, and standard
// output kept quiet around it.
#include "bench/pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace bench {

namespace {

constexpr WbDeviceTag FAKE_GPS_TAG = MOTOR_COUNT + 1;

// the robot a pass is driving while it runs and the position its GPS reads
OursPass *driven = nullptr;
const double *position_now = nullptr;

void record_set_point(WbDeviceTag motor, double position) {
  driven->set_points[motor - 1] = position;
}

const double *read_position(WbDeviceTag) { return position_now; }

}  // namespace

double set_network(double degrees) {
  const Gait gait = controller_gait(degrees);
  controller_set_network(gait);
  return gait.thresh;
}

std::FILE *null_stream() {
  static std::FILE *stream = std::fopen("/dev/null", "w");
  return stream;
}

OursPass::OursPass(double degrees, std::FILE *trace_stream, std::FILE *summary_stream)
    : trace(trace_stream) {
  robot.calls = {record_set_point, read_position};
  pass.thresh = set_network(degrees);
  for (int i = 0; i < MOTOR_COUNT; ++i) robot.motors[i] = WbDeviceTag(i + 1);
  robot.gps = FAKE_GPS_TAG;
  robot.name = "hexapod";
  robot.summary = summary_stream;
}

void OursPass::run(const double *position) {
  driven = this;
  position_now = position;
  controller_pass(pass, trace);
  controller_drive(robot, pass);
}

QuietStdout::QuietStdout() {
  std::cout.flush();
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

QuietStdout::~QuietStdout() {
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

}  // namespace bench
