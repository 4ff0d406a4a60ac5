// The contact model, the servo robot's whole-body contact and the seeded
// start, on a compiled model (sim/mujoco/model_form.h).
#include "sim/mujoco/model_form.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "sim/robot.h"
#include "sim/world_files.h"
#include "sim/random.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// the collision bits of the feet and torso (hexapod_robot.xml): with every
// geom of MuJoCo's default bits (1 and 1), never with one another
constexpr int ROBOT_CONTYPE = 2;
constexpr int ROBOT_CONAFFINITY = 1;

// the friction= key's, else the model's CONTACT_FRICTION_NUMERIC, else 0
// (each contact's own)
double contact_friction(const mjModel *m, const ModelForm &form) {
  if (form.friction > 0.0) return form.friction;
  const int n = mj_name2id(m, mjOBJ_NUMERIC, CONTACT_FRICTION_NUMERIC);
  return n >= 0 && m->numeric_size[n] >= 1 ? m->numeric_data[m->numeric_adr[n]] : 0.0;
}

// the friction cone the robot was first built with: robot=ideal keeps it. The
// robot file's own, the elliptic cone, is the contact study's choice
// (docs/measurement-contact.md): the pyramidal cone's facets made a start
// turned by 15 to 45 degrees change the steady speed by 0.8 % and the cost of
// transport by 2.4 %, many times the seeds' spread, where the elliptic cone's
// change is at the seeds' spread
constexpr int IDEAL_ROBOT_CONE = mjCONE_PYRAMIDAL;

void apply_contact(mjModel *m, const ModelForm &form) {
  if (form.robot == WorldRobot::ideal && form.cone == WorldCone::model) m->opt.cone = IDEAL_ROBOT_CONE;
  if (form.cone == WorldCone::pyramidal) m->opt.cone = mjCONE_PYRAMIDAL;
  if (form.cone == WorldCone::elliptic) m->opt.cone = mjCONE_ELLIPTIC;
  if (form.impratio > 0.0) m->opt.impratio = form.impratio;
  // a contact of a pair takes the pair's friction, one of collision bits the
  // larger of its two geoms': every pair and every geom then give f
  if (const double f = contact_friction(m, form); f > 0.0) {
    for (int p = 0; p < m->npair; ++p) m->pair_friction[5 * p] = m->pair_friction[5 * p + 1] = f;
    for (int g = 0; g < m->ngeom; ++g) m->geom_friction[3 * g] = f;
  }
}

// The servo robot's constraint Jacobian is kept sparse. Its elliptic cones
// make MuJoCo's Newton solver update the Cholesky factor of its Hessian once
// per cone row of every sliding contact in every iteration; held dense, that
// rank-one update of the 18-by-18 factor took 46 % of a 40 s run. Each foot's
// rows touch only the torso's six degrees of freedom and its own leg's two, so
// the Hessian keeps the tree's sparsity and the sparse update does a fraction
// of the work: the same physics, to rounding, in 0.80x the time (the bench's
// Physics/run_40s_servo_vs_ideal). The ideal robot keeps MuJoCo's own choice
// (dense at this size), and with it its track to the last digit: on its
// pyramidal cone the sparse form is no faster. A model file that names its
// own jacobian= keeps it.
constexpr int SERVO_ROBOT_JACOBIAN = mjJAC_SPARSE;

// the thighs and shanks collide as the feet and torso do
void whole_body_contact(mjModel *m) {
  for (const char *prefix : {ROBOT_THIGH_PREFIX, ROBOT_SHANK_PREFIX})
    for (const char *leg : ROBOT_LEG_NAMES) {
      const int g = mj_name2id(m, mjOBJ_GEOM, (std::string(prefix) + leg).c_str());
      if (g < 0) continue;
      m->geom_contype[g] = ROBOT_CONTYPE;
      m->geom_conaffinity[g] = ROBOT_CONAFFINITY;
    }
}

// Whether every contact the model can make is one of its pairs: no two geoms
// of bodies that are not welded together pass the collision bits' test
// (either's contype shares a bit with the other's conaffinity) unless a pair
// names them. Exclusions and the parent filter are not counted, so a model
// they would allow is still collided dynamically. When this holds, MuJoCo's
// dynamic collisions find no contact its pairs do not, in the same order (it
// merges the two by body pair), and skipping them (collision="predefined")
// leaves every contact as it was; the broadphase's sort and the bounding
// tests of every geom pair go (0.86x a run of the ideal robot, 0.91x of the
// servo robot, on flat ground).
bool only_pairs_collide(const mjModel *m) {
  std::vector<std::pair<int, int>> paired;
  for (int p = 0; p < m->npair; ++p)
    paired.emplace_back(std::min(m->pair_geom1[p], m->pair_geom2[p]), std::max(m->pair_geom1[p], m->pair_geom2[p]));
  std::sort(paired.begin(), paired.end());
  for (int a = 0; a < m->ngeom; ++a)
    for (int b = a + 1; b < m->ngeom; ++b) {
      if (m->body_weldid[m->geom_bodyid[a]] == m->body_weldid[m->geom_bodyid[b]]) continue;
      if (!(m->geom_contype[a] & m->geom_conaffinity[b]) && !(m->geom_contype[b] & m->geom_conaffinity[a])) continue;
      if (!std::binary_search(paired.begin(), paired.end(), std::pair<int, int>{a, b})) return false;
    }
  return true;
}

// the qpos address of body b's free joint, -1 when its first joint is none
int free_joint_address(const mjModel *m, int b) {
  if (b < 0 || m->body_jntnum[b] < 1 || m->jnt_type[m->body_jntadr[b]] != mjJNT_FREE) return -1;
  return m->jnt_qposadr[m->body_jntadr[b]];
}

// the robot's start moved by offset: the torso and the free bodies welded to
// it turned about the vertical through the torso's centre, then shifted
void move_start(mjModel *m, const StartOffset &offset) {
  const int torso = mj_name2id(m, mjOBJ_BODY, ROBOT_TORSO_NAME);
  const int root = free_joint_address(m, torso);
  if (root < 0) return;
  std::vector<int> moved = {root};
  for (int e = 0; e < m->neq; ++e) {
    if (m->eq_type[e] != mjEQ_WELD) continue;
    const int a = m->eq_obj1id[e], b = m->eq_obj2id[e];
    const int other = a == torso ? b : (b == torso ? a : -1);
    const int address = free_joint_address(m, other);
    if (address >= 0 && address != root) moved.push_back(address);
  }
  const double centre[2] = {m->qpos0[root], m->qpos0[root + 1]};
  const double c = std::cos(offset.yaw_rad), s = std::sin(offset.yaw_rad);
  const mjtNum turn[4] = {std::cos(offset.yaw_rad / 2), 0, 0, std::sin(offset.yaw_rad / 2)};
  for (const int a : moved) {
    mjtNum *q = m->qpos0 + a;
    const double dx = q[0] - centre[0], dy = q[1] - centre[1];
    q[0] = centre[0] + c * dx - s * dy + offset.x_m;
    q[1] = centre[1] + s * dx + c * dy + offset.y_m;
    q[2] += offset.z_m;
    mjtNum turned[4];
    mju_mulQuat(turned, turn, q + 3);
    mju_normalize4(turned);
    for (int i = 0; i < 4; ++i) q[3 + i] = turned[i];
  }
}

}  // namespace

StartOffset start_offset(std::uint32_t seed) {
  Random random{(static_cast<std::uint64_t>(seed) << 32) ^ START_STREAM};
  StartOffset o;
  const double yaw = START_YAW_DEG * PI / 180.0;
  o.yaw_rad = random.uniform(-yaw, yaw);
  o.x_m = random.uniform(-START_SHIFT_M, START_SHIFT_M);
  o.y_m = random.uniform(-START_SHIFT_M, START_SHIFT_M);
  o.z_m = random.uniform(0.0, START_RISE_M);
  return o;
}

void model_form_apply(mjModel *model, const WorldSpec &spec) {
  apply_contact(model, spec.form);
  if (spec.form.robot == WorldRobot::servo) {
    whole_body_contact(model);
    if (model->opt.jacobian == mjJAC_AUTO) model->opt.jacobian = SERVO_ROBOT_JACOBIAN;
  }
  if (model->opt.collision == mjCOL_ALL && only_pairs_collide(model)) model->opt.collision = mjCOL_PAIR;
  if (spec.seed_given) move_start(model, start_offset(spec.seed));
}
