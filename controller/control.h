// The controller's per-pass pieces: the motor table, the signals derived from
// the oscillator state, the set-points, the reaction to the integrator's FLAG
// and the speed meter. main owns all the state; these are free functions.
#ifndef HEXAPOD_CONTROLLER_CONTROL_H
#define HEXAPOD_CONTROLLER_CONTROL_H

#include <cstdint>
#include <string>

// one control period: 16 ms of simulation, 0.016 s of oscillator time
inline constexpr int CONTROL_STEP_MS = 16;
inline constexpr double CONTROL_PERIOD = 0.016;
// the motors are driven, and the speed sampled, once t exceeds this
inline constexpr double WARM_UP_TIME = 10.0;
// samples in one speed average
inline constexpr std::int32_t SPEED_WINDOW = 101;

// the motor table, in lookup order (index 0..11)
inline constexpr int MOTOR_COUNT = 12;
inline constexpr const char *MOTOR_NAMES[MOTOR_COUNT] = {
    "hip_motor_r0",  "hip_motor_r1",  "hip_motor_r2",  "hip_motor_l0",
    "hip_motor_l1",  "hip_motor_l2",  "knee_motor_r0", "knee_motor_r1",
    "knee_motor_r2", "knee_motor_l0", "knee_motor_l1", "knee_motor_l2",
};
inline constexpr const char *GPS_NAME = "gps";

// the twelve signals of a trace row, in column order
enum Signal : int { LF, RF, LM, RM, LR, RR, LF_l, RF_l, LM_l, RM_l, LR_l, RR_l, SIGNAL_COUNT };

// row = the six leg signals and six lift signals of state y (23 doubles)
void controller_signals(const double y[], double row[]);
// logistic(z) = 1 / (exp(-z) + 1)
double logistic(double z);
// -0.015 while the leg signal is above thresh, 0.015 otherwise (NaN included)
double knee_setpoint(double v, double thresh);

// one set-point: which motor, from which signal
struct SetPoint {
  int motor;      // index into the motor table
  Signal signal;  // source signal
};
// the twelve set-points in the order they are sent: hips from the lift
// signals, then knees from the leg signals; left legs drive the r motors
inline constexpr SetPoint SET_POINTS[MOTOR_COUNT] = {
    {2, LF_l}, {5, RF_l}, {1, LM_l}, {4, RM_l}, {0, LR_l}, {3, RR_l},
    {8, LF},   {11, RF},  {7, LM},   {10, RM},  {6, LR},   {9, RR},
};
// the value sent for set-point i of SET_POINTS
double controller_set_point(int i, const double row[], double thresh);

// the loop's answer to a returned FLAG: a warning after too many
// evaluations (4), too close output times (7) or a step too small (6),
// tested in that order, both tolerances times 1.1 after a 6, and each of
// them answered with 2 (go on); returns the FLAG of the next call
std::int32_t controller_react_to_flag(std::int32_t flag, double t, double *RELERR,
                                      double *ABSERR);

// speed from successive GPS positions in the ground (x-z) plane
struct SpeedMeter {
  double previous_x = 0.0;
  double previous_z = 0.0;
  double sum = 0.0;        // of the speed samples in the window
  std::int32_t count = 0;  // samples in the window
};
// one GPS reading; samples enter the window only while walking; returns true
// and the window's average when the reading completes a window
bool speed_meter_update(SpeedMeter &meter, double x, double z, bool walking,
                        double *average);

// the usage line, on standard error when the argument is missing and on
// standard output for -h and --help, which add the environment line
inline constexpr const char *CONTROLLER_USAGE = "usage: hexapod_controller PHASE_LAG_DEGREES";
inline constexpr const char *CONTROLLER_HELP_ENVIRONMENT =
    "the stand-in simulator is configured by HEXAPOD_SIM_* environment variables (see README.md)";
// true for exactly "-h" and "--help"; any other argument is a phase lag
bool controller_wants_help(const char *argument);

// open standard input, output and error on /dev/null where the process was
// started without them: otherwise the first file opened takes the free
// descriptor and console lines or error messages land inside it
void controller_open_standard_streams();

// the phase lag in degrees from the command-line argument, as atof converts
// it: leading spaces skipped, the longest number prefix taken (decimal,
// hexadecimal, inf, nan), 0 when the text does not begin with a number
double controller_degrees(const char *argument);

// the robot name as it may appear in a file name: '/' and '\' become '_',
// so both files always land in the working folder
std::string controller_file_name_part(const char *robot_name);

#endif
