// The robot as the stand-in knows it, stated once for C++: its devices, the
// joints and legs of its model (sim/worlds/hexapod_robot.xml), and the step
// the stand-in advances a world by. The state log's columns and the replay's
// legs are named from these; hexapod_robot_facts prints them as JSON for
// the tools' twin of this file to be checked against.
#ifndef HEXAPOD_SIM_ROBOT_H
#define HEXAPOD_SIM_ROBOT_H

#include <cstring>

inline constexpr int ROBOT_MOTORS = 12;
inline constexpr int ROBOT_LEGS = 6;

// the motors, by the devices' names, in device-tag order (tag 1..12); the
// model's actuators have the same names
inline constexpr const char *ROBOT_MOTOR_NAMES[ROBOT_MOTORS] = {
    "hip_motor_r0",  "hip_motor_r1",  "hip_motor_r2",  "hip_motor_l0",  "hip_motor_l1",  "hip_motor_l2",
    "knee_motor_r0", "knee_motor_r1", "knee_motor_r2", "knee_motor_l0", "knee_motor_l1", "knee_motor_l2",
};
// the joint each motor drives, in the same order
inline constexpr const char *ROBOT_JOINT_NAMES[ROBOT_MOTORS] = {
    "hip_r0",  "hip_r1",  "hip_r2",  "hip_l0",  "hip_l1",  "hip_l2",
    "knee_r0", "knee_r1", "knee_r2", "knee_l0", "knee_l1", "knee_l2",
};
// the legs in the model's order: right rear to front, then left rear to front
inline constexpr const char *ROBOT_LEG_NAMES[ROBOT_LEGS] = {"r0", "r1", "r2", "l0", "l1", "l2"};
// leg k's foot is the geom ROBOT_FOOT_PREFIX + ROBOT_LEG_NAMES[k]
inline constexpr const char *ROBOT_FOOT_PREFIX = "foot_";
// the GPS: the device's name (tag 13) and the model's site it reports
inline constexpr const char *ROBOT_GPS_NAME = "gps";
// the robot's devices: index i < ROBOT_MOTORS a motor, ROBOT_MOTORS the GPS
inline constexpr int ROBOT_DEVICES = ROBOT_MOTORS + 1;
inline constexpr const char *robot_device_name(int i) { return i < ROBOT_MOTORS ? ROBOT_MOTOR_NAMES[i] : ROBOT_GPS_NAME; }
// the index of the device named name, -1 when the robot has none
inline int robot_device_index(const char *name) {
  for (int i = 0; i < ROBOT_DEVICES; ++i)
    if (std::strcmp(robot_device_name(i), name) == 0) return i;
  return -1;
}

// the body the video's cameras follow
inline constexpr const char *ROBOT_TORSO_NAME = "torso";

// the span of simulated time the stand-in advances a world by per
// wb_robot_step: a model's timestep must divide it
inline constexpr int ROBOT_STEP_MS = 16;
inline constexpr double ROBOT_STEP_S = 0.016;

#endif
