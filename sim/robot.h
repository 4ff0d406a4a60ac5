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

// --- the servos ---------------------------------------------------------------
// Each joint is driven by a geared DC servo, a motor and its gearbox with a
// position loop of its own. A class is stated by its maker's figures, all at
// the output shaft, at the supply voltage; sim/mujoco/servo.cpp turns them
// into the torque the joint gets at every physics timestep
// (docs/reference-standin.md#the-servos).
struct ServoClass {
  const char *name;
  double stall_torque_Nm;           // at zero speed and full supply
  double free_speed_rad_s;          // with no load at the output
  double gear_ratio;                // motor turns per output turn
  double mass_kg;                   // the whole servo: case, motor, gears, board
  double rotor_inertia_kg_m2;       // the motor's rotor, on the motor shaft
  double winding_resistance_ohm;    // terminal resistance of the motor
  double torque_constant_Nm_A;      // at the output: stall torque per stall current
  double supply_V;                  // the voltage the figures are stated at
  double gearbox_damping_Nm_s_rad;  // viscous friction of the gearbox at the output
};

// the rotor's inertia as the output shaft feels it, J G^2: the joint's armature
inline constexpr double servo_reflected_inertia(const ServoClass &s) {
  return s.rotor_inertia_kg_m2 * s.gear_ratio * s.gear_ratio;
}
// the slope of the torque-speed line, stall torque / free speed: the damping
// the motor's back-EMF gives a voltage-driven servo at the output
inline constexpr double servo_back_emf_damping(const ServoClass &s) {
  return s.stall_torque_Nm / s.free_speed_rad_s;
}

// The 55 g, 12 V, 254:1 class, the class a 1.2 kg hexapod usually carries.
// Sources: the maker's e-manual of the class (stall torque 1.5 N m at 12 V
// and 1.5 A; no-load speed 59 rev/min at 12 V; gear ratio 254:1; 54.6 g);
// the resistance is the e-manual's supply over its stall current, 12 V /
// 1.5 A; the torque constant its stall torque over stall current. The rotor
// inertia is an estimate (the maker states none): 1.0 g cm^2, a catalogue
// figure of a 16-20 mm DC motor of this class's power (its stall is 18 W at
// the terminals). The gearbox's viscous friction is 0: the maker states
// none, and its stall torque and no-load speed are measured at the output,
// so the gears' losses are in the torque-speed line already.
inline constexpr ServoClass SERVO_1_5_NM = {
    "1.5 N m, 254:1, 12 V",
    1.5,                          // N m
    59.0 * 2.0 * 3.14159265358979323846 / 60.0,  // 59 rev/min = 6.18 rad/s
    254.0,
    0.0546,                       // kg
    1.0e-7,                       // kg m^2 (estimate, see above)
    8.0,                          // ohm
    1.0,                          // N m/A
    12.0,                         // V
    0.0,                          // N m s/rad
};

// the class of each kind of joint
inline constexpr const ServoClass &ROBOT_HIP_SERVO = SERVO_1_5_NM;
inline constexpr const ServoClass &ROBOT_KNEE_SERVO = SERVO_1_5_NM;
// the servos' programmed proportional gains (N m/rad at the output): the
// position actuators' gains of the model file, the robot=ideal one, which the
// controller's gait was tuned on, kept so the two robots differ only by the
// motor
inline constexpr double ROBOT_HIP_KP = 45.0;
inline constexpr double ROBOT_KNEE_KP = 400.0;
// the index in ROBOT_MOTOR_NAMES of the motor named name, -1 for none
inline int robot_motor_index(const char *name) {
  const int i = robot_device_index(name);
  return i < ROBOT_MOTORS ? i : -1;
}
// the class and the programmed gain of motor i of ROBOT_MOTOR_NAMES: the
// hips are its first ROBOT_LEGS
inline constexpr const ServoClass &robot_servo_class(int motor) {
  return motor < ROBOT_LEGS ? ROBOT_HIP_SERVO : ROBOT_KNEE_SERVO;
}
inline constexpr double robot_servo_kp(int motor) { return motor < ROBOT_LEGS ? ROBOT_HIP_KP : ROBOT_KNEE_KP; }

#endif
