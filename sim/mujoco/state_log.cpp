// The state log of the MuJoCo world: a CSV file, one row per 16 ms step.
// It only reads mjData, so a run with a state log steps exactly as one
// without.
//
// What a row holds. After mj_step the kinematic quantities (site, body and
// geom positions, contacts, actuator lengths, velocities and forces) are
// those MuJoCo computed at the start of the step's last timestep: the same
// instant the GPS reports. Every column of a row is taken at that instant,
// so the torso position equals the GPS values of the same pass and a foot's
// contact flag belongs with its position. The set-points are those in force
// during the step (the controller sets them in the pass before): a servo's
// the loop ran on, any other actuator's its control.
// The power columns are force times velocity at that one instant; the work
// columns instead sum the whole step, every timestep of it (the midpoint rule
// of sim/mujoco/world.h), and are the ones to integrate energy from. So do the
// last columns: each joint's peak |torque| over the step's timesteps, and the
// electrical power of the twelve motors, the mean over them of each motor's
// copper loss (tau / Kt)^2 R plus its mechanical power tau omega where that
// is positive (none is returned to the supply), omega the midpoint velocity
// of the work; Kt and R are the motor's class's (sim/robot.h), on
// robot=ideal too.
//
// Layout: a comment line "# hexapod state log: key=value ..." with the
// model's total mass, gravity, foot radius, step and physics timestep, the
// servos' limits (hip_stall_torque_Nm, hip_free_speed_rad_s and the knee's,
// torque_scale applied; inf on robot=ideal, whose motors have none), the
// world (its name, NAME:KEY=VALUE,... or its file's absolute path, with a
// space, control character, quote or % as %XX) and, where the world has a
// generated ground, its seed, then
// the header of column names with units, then the rows. Positions are in the GPS frame
// (y up: x forward, y up, z = minus the model's y); numbers are printed with
// 17 significant digits, so they read back exactly.
#include "sim/engine.h"

#include <mujoco/mujoco.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sim/mujoco/world.h"
#include "sim/own_file.h"

namespace {

constexpr double DEGREES_PER_RADIAN = 57.295779513082323;  // 180 / pi

}  // namespace

// the open log: its file, the world's ids it reads, and the first failure
struct StateLog {
  std::FILE *file = nullptr;
  std::string path;
  int actuators[ROBOT_MOTORS] = {};  // -1: the model lacks the motor
  int failed_errno = 0;        // errno of the first failed write, 0 while none
  bool failed = false;
};

namespace {

// a GPS-frame vector from a model-frame one
void to_gps_frame(const mjtNum *v, double out[3]) {
  out[0] = v[0];
  out[1] = v[2];
  out[2] = -v[1];
}

// roll, pitch, yaw in degrees of a rotation matrix (row-major, body to
// model frame), as z-y-x angles in the model's z-up frame: yaw about the
// vertical (positive turns to the robot's left), pitch about its left axis
// (positive lowers the front), roll about its forward axis (positive lowers
// the right side)
void attitude(const mjtNum *r, double out[3]) {
  const double s = std::fmax(-1.0, std::fmin(1.0, -r[6]));
  out[0] = std::atan2(r[7], r[8]) * DEGREES_PER_RADIAN;
  out[1] = std::asin(s) * DEGREES_PER_RADIAN;
  out[2] = std::atan2(r[3], r[0]) * DEGREES_PER_RADIAN;
}

// ",%.17g": std::to_chars with a precision writes what printf writes, in
// about a quarter of the time (a row is 100 numbers, every 16 ms)
void put_number(std::string &row, double value) {
  char text[40];
  text[0] = ',';
  const auto end = std::to_chars(text + 1, text + sizeof text, value, std::chars_format::general, 17).ptr;
  row.append(text, end);
}

// the line of column names (sim/engine.h)
std::string header() {
  std::string h;
  for (const std::string &name : state_log_columns()) h += (h.empty() ? "" : ",") + name;
  return h + "\n";
}

// a value of the comment line as one word its readers split on spaces and
// read as CSV: a space, control character, quote or % as %XX
std::string header_word(const std::string &text) {
  std::string word;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      word += escaped;
    } else {
      word += c;
    }
  }
  return word;
}

void note_failure(StateLog *log) {
  if (!log->failed) {
    log->failed = true;
    log->failed_errno = errno != 0 ? errno : EIO;
  }
}

}  // namespace

StateLog *state_log_open(int fd, const std::string &path, const World *world, const int actuators[ROBOT_MOTORS],
                         std::string &error) {
  const mjModel *m = world->model;
  // every row starts with the torso as the GPS site sees it (the stand-in
  // refuses a world without one before it claims the file)
  if (world->gps_site < 0) {
    error = STATE_LOG_NEEDS_GPS;
    close(fd);
    return nullptr;
  }
  std::FILE *file = fdopen(fd, "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  auto *log = new StateLog;
  log->file = file;
  log->path = path;
  for (int i = 0; i < ROBOT_MOTORS; ++i) log->actuators[i] = actuators[i];
  double radius = std::nan("");
  for (const int foot : world->feet)
    if (foot >= 0 && std::isnan(radius)) radius = m->geom_size[3 * foot];
  const double gravity = std::sqrt(m->opt.gravity[0] * m->opt.gravity[0] +
                                   m->opt.gravity[1] * m->opt.gravity[1] +
                                   m->opt.gravity[2] * m->opt.gravity[2]);
  // the comment line starts with the signature of a state log (sim/own_file.h);
  // then the world that made the run and, with a generated ground, its seed
  std::fprintf(file, "%stotal_mass_kg=%.17g gravity_m_s2=%.17g foot_radius_m=%.17g step_s=%.17g timestep_s=%.17g",
               STATE_LOG_FILE.signature, mj_getTotalmass(m), gravity, radius, ROBOT_STEP_S, m->opt.timestep);
  for (const auto &[kind, c] : {std::pair<const char *, const ServoClass *>{"hip", &ROBOT_HIP_SERVO},
                                 std::pair<const char *, const ServoClass *>{"knee", &ROBOT_KNEE_SERVO}}) {
    const double stall = world->servo_robot ? c->stall_torque_Nm * world->torque_scale : std::numeric_limits<double>::infinity();
    const double free_speed = world->servo_robot ? c->free_speed_rad_s : std::numeric_limits<double>::infinity();
    std::fprintf(file, " %s_stall_torque_Nm=%.17g %s_free_speed_rad_s=%.17g", kind, stall, kind, free_speed);
  }
  // the pushes and the damage, each empty for none, before the world, which stays last
  std::fprintf(file, " pushes=%s damage=%s", header_word(world->push_label).c_str(),
               header_word(world->damage_label).c_str());
  if (!world->label.empty()) std::fprintf(file, " world=%s", header_word(world->label).c_str());
  if (world->seeded) std::fprintf(file, " seed=%u", static_cast<unsigned>(world->seed));
  std::fputc('\n', file);
  const std::string h = header();
  if (std::fputs(h.c_str(), file) < 0 || std::fflush(file) != 0) {
    error = std::strerror(errno != 0 ? errno : EIO);
    std::fclose(file);
    delete log;
    return nullptr;
  }
  return log;
}

void state_log_row(StateLog *log, const World *world, long long pass, double seconds) {
  if (log == nullptr || log->failed) return;
  const mjModel *m = world->model;
  const mjData *d = world->data;
  std::string row = std::to_string(pass);
  row.reserve(2048);
  put_number(row, seconds);

  // 1. the torso: the GPS site's position and orientation
  double v[3];
  to_gps_frame(d->site_xpos + 3 * world->gps_site, v);
  for (double x : v) put_number(row, x);
  attitude(d->site_xmat + 9 * world->gps_site, v);
  for (double x : v) put_number(row, x);

  // 2. joints through their actuators: angle, velocity, set-point, force;
  // a joint transmission's length is the joint angle times its gear
  auto column = [&](int block) {
    for (int i = 0; i < ROBOT_MOTORS; ++i) {
      const int a = log->actuators[i];
      if (a < 0) {
        row += ',';
        continue;
      }
      const double gear = m->actuator_gear[6 * a];
      switch (block) {
        case 0: put_number(row, d->actuator_length[a] / gear); break;
        case 1: put_number(row, d->actuator_velocity[a] / gear); break;
        case 2: put_number(row, world->setpoint[static_cast<std::size_t>(a)]); break;
        default: put_number(row, d->actuator_force[a] * gear); break;
      }
    }
  };
  for (int block = 0; block < 4; ++block) column(block);

  // 3. feet: contact flag and normal force summed over the foot's contacts
  for (int k = 0; k < ROBOT_LEGS; ++k) {
    const int g = world->feet[k];
    if (g < 0) {
      row += ",,,,,";
      continue;
    }
    double normal = 0.0;
    bool touching = false;
    for (int c = 0; c < d->ncon; ++c) {
      const mjContact &contact = d->contact[c];
      if (!world_contact_of(contact, g)) continue;
      mjtNum force[6];
      mj_contactForce(m, d, c, force);
      touching = true;
      normal += force[0];
    }
    row += touching ? ",1" : ",0";
    put_number(row, normal);
    to_gps_frame(d->geom_xpos + 3 * g, v);
    for (double x : v) put_number(row, x);
  }

  // 4. mechanical power of the actuators: the sum of force times joint
  // velocity, and the sum of its positive terms (no joint pays another)
  double power = 0.0;
  double positive = 0.0;
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    const int a = log->actuators[i];
    if (a < 0) continue;
    const double p = d->actuator_force[a] * d->actuator_velocity[a];
    power += p;
    if (p > 0.0) positive += p;
  }
  put_number(row, power);
  put_number(row, positive);

  // 5. the step's work, every timestep of it: totals, then each joint's
  // positive and negative parts (empty for a missing motor)
  double work[2] = {0.0, 0.0};
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    const int a = log->actuators[i];
    if (a < 0) continue;
    work[0] += world->positive_work[static_cast<std::size_t>(a)];
    work[1] += world->negative_work[static_cast<std::size_t>(a)];
  }
  put_number(row, work[0]);
  put_number(row, work[1]);
  for (const std::vector<double> *part : {&world->positive_work, &world->negative_work})
    for (int i = 0; i < ROBOT_MOTORS; ++i) {
      if (log->actuators[i] < 0)
        row += ',';
      else
        put_number(row, (*part)[static_cast<std::size_t>(log->actuators[i])]);
    }

  // 6. the whole robot's centre of mass, the root body's subtree
  to_gps_frame(d->subtree_com + 3 * world->root, v);
  for (double x : v) put_number(row, x);

  // 7. each joint's peak |torque| over the step, the motors' mean
  // electrical power over it
  double energy = 0.0;
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    const int a = log->actuators[i];
    if (a < 0) {
      row += ',';
      continue;
    }
    put_number(row, world->peak_force[static_cast<std::size_t>(a)] * std::fabs(m->actuator_gear[6 * a]));
    energy += world->electrical_energy[static_cast<std::size_t>(a)];
  }
  put_number(row, world->step_s > 0.0 ? energy / world->step_s : 0.0);

  // 8. the push acting in the step, and the robot's first touches in it
  // (names with no comma or quote: the field needs no quoting)
  row += ',' + std::to_string(world->push_in_step) + ',' + world->first_touches;
  row += '\n';

  errno = 0;
  if (std::fwrite(row.data(), 1, row.size(), log->file) != row.size()) note_failure(log);
}

bool state_log_close(StateLog *log, std::string &error) {
  if (log == nullptr) return true;
  errno = 0;
  if (!log->failed && std::fflush(log->file) != 0) note_failure(log);
  errno = 0;
  if (std::fclose(log->file) != 0) note_failure(log);
  const bool ok = !log->failed;
  if (!ok) error = std::strerror(log->failed_errno);
  delete log;
  return ok;
}
