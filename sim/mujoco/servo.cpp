// The robot's servos on the compiled model. A world opens in one of two
// forms (ModelForm's robot):
// - servo: each of the robot's twelve position actuators becomes a plain
//   torque motor (gain 1, no bias, no control or force limits) whose control
//   the servo loop sets before every timestep, from the joint's angle and
//   velocity at the timestep's start:
//     tau = clamp(kp (q_set - q) - kd qd, -L, +L),
//     L = stall_torque max(0, 1 - |qd| / free_speed),
//   the motor's torque-speed line at the output on either side. kp is the
//   servo's programmed gain (sim/robot.h), kd the back-EMF damping of a
//   voltage-driven motor, stall torque / free speed. The joints take the
//   class's reflected rotor inertia as armature and its gearbox's viscous
//   friction as damping, in place of the model file's.
// - ideal: the model file's position actuators as they are, unlimited.
// On both, every joint's damping and armature are then scaled by the form's
// scales. A form that changes nothing leaves the compiled model untouched,
// so the ideal robot steps bit for bit as the model file alone.
#include "sim/mujoco/servo.h"

#include <mujoco/mujoco.h>

#include <cmath>
#include <cstddef>

#include "sim/mujoco/world.h"

double servo_torque(const Servo &servo, double q_set, double q, double qd) {
  const double limit = servo.stall_torque * std::fmax(0.0, 1.0 - std::fabs(qd) / servo.free_speed);
  const double tau = servo.kp * (q_set - q) - servo.kd * qd;
  return std::fmin(limit, std::fmax(-limit, tau));
}

double servo_electrical_power(const ServoClass &c, double tau, double omega) {
  const double current = tau / c.torque_constant_Nm_A;
  return current * current * c.winding_resistance_ohm + std::fmax(0.0, tau * omega);
}

namespace {

// actuator a as servo: a torque motor on its joint with the class's loop
// and the class's joint
void make_servo(mjModel *m, int a, int motor, double torque_scale, Servo &servo) {
  const ServoClass &c = robot_servo_class(motor);
  m->actuator_dyntype[a] = mjDYN_NONE;
  m->actuator_gaintype[a] = mjGAIN_FIXED;
  m->actuator_biastype[a] = mjBIAS_NONE;
  for (int i = 0; i < mjNGAIN; ++i) m->actuator_gainprm[a * mjNGAIN + i] = i == 0 ? 1.0 : 0.0;
  for (int i = 0; i < mjNBIAS; ++i) m->actuator_biasprm[a * mjNBIAS + i] = 0.0;
  m->actuator_ctrllimited[a] = 0;
  m->actuator_forcelimited[a] = 0;
  const int joint = m->actuator_trnid[2 * a];
  servo.on = true;
  servo.qpos = m->jnt_qposadr[joint];
  servo.dof = m->jnt_dofadr[joint];
  servo.kp = robot_servo_kp(motor);
  servo.kd = servo_back_emf_damping(c);
  servo.stall_torque = c.stall_torque_Nm * torque_scale;
  servo.free_speed = c.free_speed_rad_s;
  m->dof_armature[servo.dof] = servo_reflected_inertia(c);
  m->dof_damping[servo.dof] = c.gearbox_damping_Nm_s_rad;
}

// a robot motor the loop can drive: a hinge it drives directly, gear 1
bool drives_a_hinge(const mjModel *m, int a) {
  const int joint = m->actuator_trnid[2 * a];
  return m->actuator_trntype[a] == mjTRN_JOINT && joint >= 0 && m->jnt_type[joint] == mjJNT_HINGE &&
         m->actuator_gear[6 * a] == 1.0;
}

}  // namespace

void servo_apply_form(World *world, const ModelForm &form) {
  mjModel *m = world->model;
  const auto nu = static_cast<std::size_t>(m->nu);
  world->servo.assign(nu, Servo{});
  world->setpoint.assign(nu, 0.0);
  world->motor_class.assign(nu, nullptr);
  world->peak_force.assign(nu, 0.0);
  world->electrical_energy.assign(nu, 0.0);
  world->servo_robot = form.robot == WorldRobot::servo;
  world->torque_scale = form.torque_scale;
  bool changed = false;
  for (int a = 0; a < m->nu; ++a) {
    const char *name = mj_id2name(m, mjOBJ_ACTUATOR, a);
    const int motor = name ? robot_motor_index(name) : -1;
    if (motor < 0) continue;
    world->motor_class[static_cast<std::size_t>(a)] = &robot_servo_class(motor);
    if (world->servo_robot && drives_a_hinge(m, a)) {
      make_servo(m, a, motor, form.torque_scale, world->servo[static_cast<std::size_t>(a)]);
      changed = true;
    }
  }
  if (form.damping_scale != 1.0 || form.armature_scale != 1.0) {
    for (int i = 0; i < m->nv; ++i) {
      m->dof_damping[i] *= form.damping_scale;
      m->dof_armature[i] *= form.armature_scale;
    }
    changed = true;
  }
  // the constants the compiler derived from the joints' inertia (the
  // constraints' scaling) follow the new armature
  if (changed) mj_setConst(m, world->data);
}

void servo_control(World *world) {
  const mjData *d = world->data;
  for (std::size_t a = 0; a < world->servo.size(); ++a) {
    const Servo &s = world->servo[a];
    if (!s.on) continue;
    world->data->ctrl[a] = servo_torque(s, world->setpoint[a], d->qpos[s.qpos], d->qvel[s.dof]);
  }
}
