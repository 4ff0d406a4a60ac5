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
//
// Writing. Rows gather in the log's own buffer and go to the file a block at
// a time (WRITE_BLOCK), in as few write calls as that takes. A path ending in
// ".gz" is written through zlib as one gzip stream of the same bytes (level
// GZIP_LEVEL), whose header's comment names the kind (sim/own_file.h): the
// header line and the column names are flushed at the open, so a full disk
// is refused before the run, and the stream ends when the log closes. The
// compression, 0.06 s of a 40 s run's 0.85 s, runs on a thread of the log's
// own, one block behind the rows: the run waits for it only when a block is
// ready before the one before is written. The blocks, and so the bytes, are
// the same as on one thread. A run
// killed before that leaves a gzip file without its end, which readers refuse
// as truncated.
#include "sim/engine.h"

#include <mujoco/mujoco.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sim/mujoco/world.h"
#include "sim/own_file.h"

namespace {

constexpr double DEGREES_PER_RADIAN = 57.295779513082323;  // 180 / pi

// the rows go to the file (or to zlib) once this many bytes have gathered:
// about 27 rows, against one write call per 4 KB through stdio
constexpr std::size_t WRITE_BLOCK = 64 * 1024;
// zlib's fastest level: a 40 s log of 6.06 MB takes 0.064 s to 2.62 MB; level
// 6 takes 0.35 s to 2.37 MB, and Huffman coding alone saves no time
// (docs/reference-standin.md)
constexpr int GZIP_LEVEL = 1;
// what the gzip header's comment says (sim/own_file.h)
constexpr char GZIP_COMMENT[] = "hexapod state log";
static_assert(sizeof GZIP_COMMENT - 1 == std::char_traits<char>::length(STATE_LOG_GZ_FILE.signature));

}  // namespace

// the open log: its file, the world's ids it reads, the rows not yet
// written, zlib's stream for a gzip log and its thread, and the first failure
struct StateLog {
  int fd = -1;
  std::string path;
  int actuators[ROBOT_MOTORS] = {};  // -1: the model lacks the motor
  std::string pending;
  bool gzip = false;
  z_stream z{};
  gz_header gz{};
  std::vector<unsigned char> deflated;  // zlib's output before it is written
  // a gzip log's thread and the block handed to it (its own while handed is
  // set: the run fills pending meanwhile), with the flush to end it with
  std::thread compressor;
  std::mutex lock;
  std::condition_variable changed;
  std::string block;
  bool handed = false;
  int block_flush = 0;
  int failed_errno = 0;        // errno of the first failed write, 0 while none; read after the thread ends
  std::atomic<bool> failed{false};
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

// (on the thread that writes)
void note_failure(StateLog *log) {
  if (!log->failed) {
    log->failed_errno = errno != 0 ? errno : EIO;
    log->failed = true;
  }
}

// bytes to the file, every one of them; false (noted) at the first failure
bool write_all(StateLog *log, const unsigned char *bytes, std::size_t size) {
  while (size > 0 && !log->failed) {
    errno = 0;
    const ssize_t n = ::write(log->fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note_failure(log);
      break;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return !log->failed;
}

// text written (through zlib for a gzip log, with flush: Z_NO_FLUSH,
// Z_SYNC_FLUSH or Z_FINISH), then emptied either way
void write_text(StateLog *log, std::string &text, int flush) {
  if (!log->failed && !log->gzip) {
    write_all(log, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  } else if (!log->failed) {
    z_stream &z = log->z;
    z.next_in = reinterpret_cast<unsigned char *>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    int status = Z_OK;
    do {
      z.next_out = log->deflated.data();
      z.avail_out = static_cast<uInt>(log->deflated.size());
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        errno = EIO;
        note_failure(log);
        break;
      }
      if (!write_all(log, log->deflated.data(), log->deflated.size() - z.avail_out)) break;
      // deflate has taken all the input and said all it will when it left
      // output space unused (for Z_FINISH: when the stream has ended)
    } while (flush == Z_FINISH ? status != Z_STREAM_END : z.avail_out == 0);
  }
  text.clear();
}

// a gzip log's thread: each block handed to it compressed and written, until
// the one that finishes the stream
void compress_blocks(StateLog *log) {
  for (;;) {
    std::unique_lock<std::mutex> held(log->lock);
    log->changed.wait(held, [log] { return log->handed; });
    const int flush = log->block_flush;
    held.unlock();
    write_text(log, log->block, flush);
    held.lock();
    log->handed = false;
    log->changed.notify_all();
    if (flush == Z_FINISH) return;
  }
}

// the pending rows written: on a gzip log handed to its thread once the block
// before is done, on a plain one at once
void write_pending(StateLog *log, int flush) {
  if (!log->compressor.joinable()) {
    write_text(log, log->pending, flush);
    return;
  }
  std::unique_lock<std::mutex> held(log->lock);
  log->changed.wait(held, [log] { return !log->handed; });
  log->block.swap(log->pending);
  log->block_flush = flush;
  log->handed = true;
  log->changed.notify_all();
  held.unlock();
  log->pending.clear();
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
  auto *log = new StateLog;
  log->fd = fd;
  log->path = path;
  log->pending.reserve(WRITE_BLOCK + 4096);
  for (int i = 0; i < ROBOT_MOTORS; ++i) log->actuators[i] = actuators[i];
  if (path.ends_with(".gz")) {
    // a gzip stream (window bits 15 + 16) whose header holds no time or
    // name: the same log gives the same bytes
    log->gzip = true;
    log->deflated.resize(WRITE_BLOCK);
    log->gz.os = 3;  // Unix, as gzip itself writes
    log->gz.comment = reinterpret_cast<Bytef *>(const_cast<char *>(GZIP_COMMENT));
    if (deflateInit2(&log->z, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
        deflateSetHeader(&log->z, &log->gz) != Z_OK) {
      error = "cannot start zlib's gzip stream";
      deflateEnd(&log->z);
      close(fd);
      delete log;
      return nullptr;
    }
  }
  double radius = std::nan("");
  for (const int foot : world->feet)
    if (foot >= 0 && std::isnan(radius)) radius = m->geom_size[3 * foot];
  const double gravity = std::sqrt(m->opt.gravity[0] * m->opt.gravity[0] +
                                   m->opt.gravity[1] * m->opt.gravity[1] +
                                   m->opt.gravity[2] * m->opt.gravity[2]);
  // the comment line starts with the signature of a state log (sim/own_file.h);
  // then the world that made the run and, with a generated ground, its seed
  std::string &text = log->pending;
  char words[400];
  std::snprintf(words, sizeof words, "%stotal_mass_kg=%.17g gravity_m_s2=%.17g foot_radius_m=%.17g step_s=%.17g timestep_s=%.17g",
                STATE_LOG_FILE.signature, mj_getTotalmass(m), gravity, radius, ROBOT_STEP_S, m->opt.timestep);
  text += words;
  for (const auto &[kind, c] : {std::pair<const char *, const ServoClass *>{"hip", &ROBOT_HIP_SERVO},
                                 std::pair<const char *, const ServoClass *>{"knee", &ROBOT_KNEE_SERVO}}) {
    const double stall = world->servo_robot ? c->stall_torque_Nm * world->torque_scale : std::numeric_limits<double>::infinity();
    const double free_speed = world->servo_robot ? c->free_speed_rad_s : std::numeric_limits<double>::infinity();
    std::snprintf(words, sizeof words, " %s_stall_torque_Nm=%.17g %s_free_speed_rad_s=%.17g", kind, stall, kind, free_speed);
    text += words;
  }
  // the pushes and the damage, each empty for none, before the world, which stays last
  text += " pushes=" + header_word(world->push_label) + " damage=" + header_word(world->damage_label);
  if (!world->label.empty()) text += " world=" + header_word(world->label);
  if (world->seeded) text += " seed=" + std::to_string(static_cast<unsigned>(world->seed));
  text += '\n';
  text += header();
  write_pending(log, Z_SYNC_FLUSH);
  if (log->failed) {
    error = std::strerror(log->failed_errno);
    if (log->gzip) deflateEnd(&log->z);
    close(fd);
    delete log;
    return nullptr;
  }
  if (log->gzip) {
    log->block.reserve(log->pending.capacity());
    // without a thread (none left to start) the run compresses each block itself
    try {
      log->compressor = std::thread(compress_blocks, log);
    } catch (const std::system_error &) {
    }
  }
  return log;
}

void state_log_row(StateLog *log, const World *world, long long pass, double seconds) {
  if (log == nullptr || log->failed) return;
  const mjModel *m = world->model;
  const mjData *d = world->data;
  std::string &row = log->pending;
  char whole[24];
  row.append(whole, std::to_chars(whole, whole + sizeof whole, pass).ptr);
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
  row += ',';
  row.append(whole, std::to_chars(whole, whole + sizeof whole, world->push_in_step).ptr);
  row += ',';
  row += world->first_touches;
  row += '\n';

  if (row.size() >= WRITE_BLOCK) write_pending(log, Z_NO_FLUSH);
}

bool state_log_close(StateLog *log, std::string &error) {
  if (log == nullptr) return true;
  write_pending(log, Z_FINISH);
  if (log->compressor.joinable()) log->compressor.join();
  if (log->gzip) deflateEnd(&log->z);
  errno = 0;
  if (close(log->fd) != 0) note_failure(log);
  const bool ok = !log->failed;
  if (!ok) error = std::strerror(log->failed_errno);
  delete log;
  return ok;
}
