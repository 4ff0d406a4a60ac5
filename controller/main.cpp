// hexapod_controller: the walking controller of a six-legged robot, started
// by the simulator with one argument, the phase lag between legs in degrees.
// Start-up, the control loop (one pass per 16 ms simulator step) and the
// orderly shut-down; every datum of the run lives in main. A write that
// fails is reported once per file and the robot is driven on to the end of
// the run, which then exits with status 3.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/control.h"
#include "controller/pass.h"
#include "output/checked.h"
#include "output/format.h"
#include "output/summary.h"
#include "output/trace.h"
#include "platform/robot_api.h"

namespace {

constexpr double PI = 3.141592653589793;

// a file that cannot be opened ends the run before the loop: one line naming
// the file and the reason, what was opened is closed, exit status 2
[[noreturn]] void fail_to_open(const std::string &name, int error, std::FILE *opened) {
  format_write(stderr, "hexapod_controller: cannot open %s: %s\n", {name, std::strerror(error)});
  if (opened) checked_close(opened);
  std::fflush(stdout);
  wb_robot_cleanup();
  std::exit(2);
}

// the trace script is written by another run of this robot name: one line
// naming the file, nothing opened, nothing changed, exit status 2
[[noreturn]] void refuse_in_use(const std::string &name) {
  format_write(stderr, IN_USE_FORMAT, {name});
  std::fflush(stdout);
  wb_robot_cleanup();
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  // a console that goes away, or a file grown past the size limit, is a
  // failed write to report, not the end of the process (before any write)
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  // a process started without standard output or error must not have its
  // console lines land in the first file it opens
  controller_open_standard_streams();
  checked_watch(stdout, "standard output");

  // -h and --help: the usage and where the stand-in's settings are read,
  // before anything is connected, opened or written
  if (argc >= 2 && controller_wants_help(argv[1])) {
    format_print("%s\n%s\n", {CONTROLLER_USAGE, CONTROLLER_HELP_ENVIRONMENT});
    return checked_close(stdout) ? 0 : EXIT_CANNOT_WRITE;
  }

  // 1. connect to the simulator
  wb_robot_init();

  // 2. the phase lag in degrees; text that is not a number gives 0
  if (argc < 2) {
    format_write(stderr, "%s\n", {CONTROLLER_USAGE});
    wb_robot_cleanup();
    return 2;
  }
  const double degrees = controller_degrees(argv[1]);

  // 3. the robot name names both files
  const char *robot_name = wb_robot_get_name();
  if (!robot_name) robot_name = "";
  const std::string file_part = controller_file_name_part(robot_name);

  // 4. the trace script, replaced on every run, but only once this run
  // holds it: a run still writing it keeps it whole
  std::string trace_name;
  format_append(trace_name, "Robot_%s.m", {file_part});
  std::FILE *trace = nullptr;
  int error = 0;
  const int trace_opened = checked_open_trace(trace_name.c_str(), &trace, &error);
  if (trace_opened == CHECKED_IN_USE) refuse_in_use(trace_name);
  if (trace_opened != CHECKED_OPENED) fail_to_open(trace_name, error, nullptr);

  // 5. the run summary, appended to on every run
  std::string summary_name;
  format_append(summary_name, "%s.txt", {file_part});
  format_print("%s\n", {summary_name});
  std::FILE *summary = nullptr;
  if (checked_open_summary(summary_name.c_str(), &summary, &error) != CHECKED_OPENED)
    fail_to_open(summary_name, error, trace);

  // the trace script is emptied and gets its header only once both files
  // are open, so a start refused above leaves the last run's trace as it was
  // (the header waits in the stream's buffer either way: the bytes are the same)
  if (checked_claim_trace(trace, &error) != CHECKED_OPENED) fail_to_open(trace_name, error, trace);
  matlab_trace_begin(trace);

  // 6. the motors; a missing one is reported and keeps tag 0
  WbDeviceTag motors[MOTOR_COUNT];
  for (int i = 0; i < MOTOR_COUNT; ++i) {
    motors[i] = wb_robot_get_device(MOTOR_NAMES[i]);
    if (motors[i] == 0) format_print("could not find motor: %s\n", {MOTOR_NAMES[i]});
  }

  // 7. the GPS, sampled every control step; without one no speed is measured
  const WbDeviceTag gps = wb_robot_get_device(GPS_NAME);
  if (gps == 0)
    format_print("could not find gps: %s\n", {GPS_NAME});
  else
    wb_gps_enable(gps, CONTROL_STEP_MS);

  // 8. - 9. the loop's state: tolerances 100 * sqrt(eps) =
  // 1.4901161193847656e-06 each, the oscillator off its limit cycle
  ControlPass pass;
  format_print("Root epsilon: %e\n", {pass.ABSERR});

  // 10. gait parameters
  const Gait gait = controller_gait(degrees);
  const double thresh = gait.thresh;
  pass.thresh = thresh;

  // 11. - 13. the parameter block, the network's parameters, the threshold
  summary_write_parameters(summary, gait.omega, gait.phase, 180.0 * gait.phase / PI, gait.tau,
                           gait.k, thresh);
  controller_set_network(gait);
  format_print("thresh = %f\n", {thresh});

  // 14. the robot side of the loop
  RobotLink robot;
  robot.calls = {wb_motor_set_position, wb_gps_get_values};
  for (int i = 0; i < MOTOR_COUNT; ++i) robot.motors[i] = motors[i];
  robot.gps = gps;
  robot.name = robot_name;
  robot.summary = summary;

  // one pass per step: integrate, answer FLAG, signals, trace row; then
  // set-points and the speed sample
  while (wb_robot_step(CONTROL_STEP_MS) != -1) {
    controller_pass(pass, trace);
    controller_drive(robot, pass);
  }

  // orderly shut-down: footer, both files flushed and closed, disconnect,
  // then the console; status 3 when any of the three failed on the way
  matlab_trace_end(trace, thresh);
  checked_close(trace);
  checked_close(summary);
  wb_robot_cleanup();
  checked_close(stdout);
  return checked_any_failure() ? EXIT_CANNOT_WRITE : 0;
}
