// Pushes, damaged joints and first touches on the MuJoCo world
// (sim/mujoco/disturb.h).
//
// A push acts on every physics timestep that starts within [start, start +
// ms): its force is set in the torso's xfrc_applied, which MuJoCo applies at
// the body's centre of mass, for that whole timestep, and cleared after. A
// push timed by t starts at the first timestep that starts at or after t. A
// phased one starts at the first moment after t at which leg r0's hip
// set-point cycle reaches its phase: the cycle runs from one upward zero
// crossing of that set-point to the next, the crossing at the straight line
// between the set-points of the two steps around it (each held from its
// step's start), and the phase at time s is 360 (s - c) / T, c the last
// crossing and T the period before it (from the crossing before). So a
// phased push waits for two crossings; the moment c + phase / 360 T is known
// at the step in which c is seen, and one that has passed by then starts at
// that step's start.
#include "sim/mujoco/disturb.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sim/mujoco/world.h"
#include "sim/robot.h"

namespace {

// the first whole microsecond at or after s seconds (s * 1e6 a hair above a
// whole number is that number)
long long microseconds_at(double s) { return static_cast<long long>(std::ceil(s * 1e6 - 1e-3)); }

// a geom's name as a first touch writes it: geom<ID> without one; a byte a
// CSV field or the list would split on (, ; : " % and spaces) as %XX
std::string touch_name(const mjModel *m, int g) {
  const char *name = mj_id2name(m, mjOBJ_GEOM, g);
  if (name == nullptr || *name == '\0') return "geom" + std::to_string(g);
  std::string text;
  for (const char *c = name; *c; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if (u <= 0x20 || u == 0x7f || *c == ',' || *c == ';' || *c == ':' || *c == '"' || *c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      text += escaped;
    } else {
      text += *c;
    }
  }
  return text;
}

}  // namespace

bool disturb_damage(World *world, const WorldDamage &damage, std::string &error) {
  mjModel *m = world->model;
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    if (damage.joint[i] == JointDamage::none) continue;
    const int j = mj_name2id(m, mjOBJ_JOINT, ROBOT_JOINT_NAMES[i]);
    if (j < 0 || (m->jnt_type[j] != mjJNT_HINGE && m->jnt_type[j] != mjJNT_SLIDE)) {
      error = std::string("HEXAPOD_SIM_DAMAGE names ") + ROBOT_JOINT_NAMES[i] + ", a joint the world has none of";
      return false;
    }
    if (damage.joint[i] == JointDamage::locked) {
      // a range of no width at its start angle: both limits hold it there,
      // as stiff as the timestep lets a constraint be (MuJoCo's least time
      // constant, two timesteps; its default 0.02 s let the joint give 5 mrad
      // under the servo's torque, this 0.4 mrad)
      const double q0 = m->qpos0[m->jnt_qposadr[j]];
      m->jnt_limited[j] = 1;
      m->jnt_range[2 * j] = m->jnt_range[2 * j + 1] = q0;
      m->jnt_solref[mjNREF * j] = 2.0 * m->opt.timestep;
      m->jnt_solref[mjNREF * j + 1] = 1.0;
      continue;
    }
    // weak: its servo's stall torque scaled (settings refuse it on robot=ideal)
    const int a = mj_name2id(m, mjOBJ_ACTUATOR, ROBOT_MOTOR_NAMES[i]);
    if (a < 0 || !world->servo[static_cast<std::size_t>(a)].on) {
      error = std::string("HEXAPOD_SIM_DAMAGE names ") + ROBOT_JOINT_NAMES[i] + ":weak, whose motor " +
              ROBOT_MOTOR_NAMES[i] + " is no servo of the world";
      return false;
    }
    world->servo[static_cast<std::size_t>(a)].stall_torque *= damage.weak_factor[i];
  }
  return true;
}

bool disturb_open(World *world, const WorldSpec &source, std::string &error) {
  const mjModel *m = world->model;
  const mjData *d = world->data;
  world->push_label = source.push_label;
  world->damage_label = source.damage_label;
  world->torso_body = mj_name2id(m, mjOBJ_BODY, ROBOT_TORSO_NAME);
  if (!source.pushes.empty() && world->torso_body <= 0) {
    error = std::string("HEXAPOD_SIM_PUSH: the world has no body named ") + ROBOT_TORSO_NAME + " to push";
    return false;
  }
  world->pushes = source.pushes;
  world->push_start_us.clear();
  for (const WorldPush &p : source.pushes) world->push_start_us.push_back(p.phase_deg < 0 ? microseconds_at(p.t_s) : -1);
  if (world->torso_body > 0) {
    // the torso's yaw at the start: its forward axis in the horizontal plane
    const mjtNum *r = d->xmat + 9 * world->torso_body;
    const double norm = std::hypot(r[0], r[3]);
    if (norm > 0) {
      world->heading[0] = r[0] / norm;
      world->heading[1] = r[3] / norm;
    }
  }
  world->phase_actuator = mj_name2id(m, mjOBJ_ACTUATOR, ROBOT_MOTOR_NAMES[0]);
  for (const WorldPush &p : source.pushes)
    if (p.phase_deg >= 0 && world->phase_actuator < 0) {
      error = std::string("HEXAPOD_SIM_PUSH: a push by phase follows leg r0's hip set-point, and the world has no ") +
              ROBOT_MOTOR_NAMES[0];
      return false;
    }
  // the robot's geoms: those of the torso's tree
  world->robot_geom.assign(static_cast<std::size_t>(m->ngeom), -1);
  world->robot_geoms = 0;
  if (world->torso_body > 0)
    for (int g = 0; g < m->ngeom; ++g)
      if (m->body_rootid[m->geom_bodyid[g]] == m->body_rootid[world->torso_body])
        world->robot_geom[static_cast<std::size_t>(g)] = world->robot_geoms++;
  world->floor_geom = mj_name2id(m, mjOBJ_GEOM, "floor");
  world->touched.assign(static_cast<std::size_t>(m->ngeom) * static_cast<std::size_t>(world->robot_geoms), 0);
  return true;
}

void disturb_step_start(World *world) {
  world->push_in_step = 0;
  world->first_touches.clear();
  if (world->phase_actuator < 0) return;
  const double now = static_cast<double>(world->elapsed_us) * 1e-6;
  const double v = world->setpoint[static_cast<std::size_t>(world->phase_actuator)];
  const double before = world->phase_setpoint;
  if (world->phase_setpoint_s >= 0 && before < 0 && v >= 0) {
    const double crossing = world->phase_setpoint_s + (now - world->phase_setpoint_s) * (-before) / (v - before);
    if (world->last_crossing_s >= 0) world->period_s = crossing - world->last_crossing_s;
    world->last_crossing_s = crossing;
    for (std::size_t i = 0; i < world->pushes.size(); ++i) {
      const WorldPush &p = world->pushes[i];
      if (world->push_start_us[i] >= 0 || world->period_s <= 0) continue;
      const double moment = crossing + p.phase_deg / 360.0 * world->period_s;
      if (moment >= p.t_s) world->push_start_us[i] = std::max(microseconds_at(moment), world->elapsed_us);
    }
  }
  world->phase_setpoint = v;
  world->phase_setpoint_s = now;
}

void disturb_before_timestep(World *world) {
  if (world->pushes.empty()) return;
  double force[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < world->pushes.size(); ++i) {
    const long long start = world->push_start_us[i];
    if (start < 0 || world->elapsed_us < start || world->elapsed_us >= start + 1000 * world->pushes[i].ms) continue;
    // the lowest number acting on any timestep of the step
    if (world->push_in_step == 0 || static_cast<int>(i) + 1 < world->push_in_step)
      world->push_in_step = static_cast<int>(i) + 1;
    for (int k = 0; k < 3; ++k) force[k] += world->pushes[i].force_N[k];
  }
  // from the walk's start frame (x ahead, y to the left) to the model's
  const double c = world->heading[0], s = world->heading[1];
  mjtNum *f = world->data->xfrc_applied + 6 * world->torso_body;
  f[0] = c * force[0] - s * force[1];
  f[1] = s * force[0] + c * force[1];
  f[2] = force[2];
}

void disturb_after_timestep(World *world) {
  world->elapsed_us += world->timestep_us;
  const mjModel *m = world->model;
  const mjData *d = world->data;
  const auto n = static_cast<std::size_t>(world->robot_geoms);
  for (int i = 0; i < d->ncon; ++i) {
    const mjContact &c = d->contact[i];
    if (c.efc_address < 0) continue;
    const bool robot1 = world->robot_geom[static_cast<std::size_t>(c.geom1)] >= 0;
    const bool robot2 = world->robot_geom[static_cast<std::size_t>(c.geom2)] >= 0;
    if (robot1 == robot2) continue;
    const int ours = robot1 ? c.geom1 : c.geom2, theirs = robot1 ? c.geom2 : c.geom1;
    if (theirs == world->floor_geom) continue;
    const auto k = static_cast<std::size_t>(world->robot_geom[static_cast<std::size_t>(ours)]);
    char &seen = world->touched[static_cast<std::size_t>(theirs) * n + k];
    if (seen) continue;
    seen = 1;
    std::string &list = world->first_touches;
    if (!list.empty()) list += ';';
    list += touch_name(m, theirs);
    list += ':';
    list += touch_name(m, ours);
  }
}
