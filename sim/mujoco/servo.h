// The robot's servos on the compiled model (sim/robot.h's classes): the
// form a world is opened in (ModelForm), the servo loop run before every
// physics timestep, and what each timestep's motor forces cost.
#ifndef HEXAPOD_SIM_MUJOCO_SERVO_H
#define HEXAPOD_SIM_MUJOCO_SERVO_H

#include "sim/engine.h"
#include "sim/robot.h"

struct World;

// one actuator's servo: the joint it reads and the figures of its loop,
// with torque_scale applied to the stall torque
struct Servo {
  bool on = false;  // a servo of the loop: robot=servo, a robot motor, not disabled
  int qpos = 0;     // the joint's position and velocity addresses
  int dof = 0;
  double kp = 0.0;  // N m/rad
  double kd = 0.0;  // N m s/rad
  double stall_torque = 0.0;
  double free_speed = 0.0;
};

// the torque of a servo asked for q_set at angle q and velocity qd:
// kp (q_set - q) - kd qd, within the torque-speed line
// +-stall_torque max(0, 1 - |qd| / free_speed)
double servo_torque(const Servo &servo, double q_set, double q, double qd);

// the form of world's model, before its state is made: the robot's motors
// as servos (robot=servo) or as the model has them (robot=ideal), the scales
// of every joint's damping and armature, the stall torque's scale. Fills
// world's servo table, set-points and motor classes.
void servo_apply_form(World *world, const ModelForm &form);

// before a physics timestep: each servo's torque as the actuator's control
void servo_control(World *world);

// the electrical power a motor of class c draws while it gives torque tau
// at output velocity omega: the copper loss I^2 R, I = tau / Kt, plus the
// mechanical power tau omega where it is positive (a motor driven backwards
// returns nothing to the supply)
double servo_electrical_power(const ServoClass &c, double tau, double omega);

#endif
