// The replay of the MuJoCo world: a script of one statement that assigns the
// replay to window.HEXAPOD_REPLAY as a JSON object (docs/reference-replay.md). It only
// reads mjData, so a run with a replay steps exactly as one without.
//
// The header: the model's bodies, geoms and sites (type, size, colour, body,
// position and orientation in the body's frame), the feet, the ground (a
// height field's grid too) and the times. Then one frame per VIDEO_FRAME_MS
// of simulated time, the first the start pose: a flat array of whole numbers
// in units of 0.1 mm (0.0001 for quaternions): the time in ms, the feet's
// contact flags as bits, the robot's centre of mass, then each body's
// position and orientation quaternion (w, x, y, z). Positions are in the
// model's frame (z up).
//
// The file is written as PATH.XXXXXX.partial beside PATH, locked by this
// run, and renamed to PATH when the run ends: a file at PATH is whole. PATH
// is held by this run from the start to the rename (sim/own_file.h).
#include "sim/engine.h"

#include <mujoco/mujoco.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "sim/mujoco/world.h"
#include "sim/own_file.h"

namespace {

// the frames' unit: 0.1 mm, and 1e-4 of a unit quaternion
constexpr double UNIT = 1e-4;
// a height field's grid is written with at most this many points a side
constexpr int HFIELD_MAX_POINTS = 201;
// the geom types by MuJoCo's numbers (mjtGeom)
constexpr const char *GEOM_TYPES[] = {"plane", "hfield", "sphere", "capsule", "ellipsoid", "cylinder", "box", "mesh"};
// geom and site groups above this are hidden, as in MuJoCo's own renderer
constexpr int LAST_SHOWN_GROUP = 2;

}  // namespace

struct Replay {
  std::FILE *file = nullptr;  // the partial file, locked by this run
  OwnPartialFile claimed;     // its name and the partial file (sim/own_file.h)
  long long frames = 0;
  int failed_errno = 0;  // errno of the first failed write, 0 while none
};

namespace {

std::string json_string(const char *text) {
  std::string out = "\"";
  for (const char *c = text; *c != '\0'; ++c) {
    const auto ch = static_cast<unsigned char>(*c);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += *c;
    } else if (ch < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + '"';
}

std::string numbers(const double *v, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.6g", i ? "," : "", v[i]);
    out += text;
  }
  return out + "]";
}

void put_unit(std::string &out, double value) {
  out += ',';
  out += std::to_string(std::llround(value / UNIT));
}

// a height field as a grid of points in the geom's frame: x0 + i dx, y0 + j dy,
// heights z row by row (rows along y), in UNIT
std::string hfield(const mjModel *m, int h) {
  const int nrow = m->hfield_nrow[h], ncol = m->hfield_ncol[h];
  const double *size = m->hfield_size + 4 * h;
  const float *data = m->hfield_data + m->hfield_adr[h];
  const int every = std::max(1, (std::max(nrow, ncol) - 1 + HFIELD_MAX_POINTS - 2) / (HFIELD_MAX_POINTS - 1));
  const int nx = (ncol - 1) / every + 1, ny = (nrow - 1) / every + 1;
  char head[200];
  std::snprintf(head, sizeof head, "{\"nx\":%d,\"ny\":%d,\"x0\":%.6g,\"dx\":%.6g,\"y0\":%.6g,\"dy\":%.6g,\"base\":%.6g,\"z\":[",
                nx, ny, -size[0], 2 * size[0] * every / std::max(1, ncol - 1), -size[1],
                2 * size[1] * every / std::max(1, nrow - 1), size[3]);
  std::string out = head;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (i || j) out += ',';
      out += std::to_string(std::llround(static_cast<double>(data[j * every * ncol + i * every]) * size[2] / UNIT));
    }
  return out + "]}";
}

// the colour MuJoCo draws an element in: its material's, else its own
const float *colour(const mjModel *m, int material, const float *own) {
  return material >= 0 ? m->mat_rgba + 4 * material : own;
}

// one drawn element: a geom or a site
std::string element(int type, const mjtNum *size, const float *rgba, int body,
                    const mjtNum *pos, const mjtNum *quat) {
  double c[4];
  for (int i = 0; i < 4; ++i) c[i] = rgba[i];
  const char *name = type >= 0 && type < static_cast<int>(std::size(GEOM_TYPES)) ? GEOM_TYPES[type] : "unknown";
  // the world body's elements are the ground: fixed, body -1
  return std::string("{\"type\":") + json_string(name) + ",\"size\":" + numbers(size, 3) +
         ",\"rgba\":" + numbers(c, 4) + ",\"body\":" + std::to_string(body - 1) + ",\"pos\":" + numbers(pos, 3) +
         ",\"quat\":" + numbers(quat, 4);
}

std::string header(const World *world) {
  const mjModel *m = world->model;
  // the first line starts with the signature of a replay (sim/own_file.h)
  std::string h = std::string(REPLAY_FILE.signature) + ": the stand-in's physics world, one frame per " +
                  std::to_string(VIDEO_FRAME_MS) + " ms\n";
  char times[160];
  std::snprintf(times, sizeof times, "{\"format\":1,\"frame_s\":%.6g,\"step_s\":%.6g,\"timestep_s\":%.6g,\"unit\":%g,",
                static_cast<double>(VIDEO_FRAME_MS) / 1000.0, ROBOT_STEP_S, m->opt.timestep, UNIT);
  h += "window.HEXAPOD_REPLAY = ";
  h += times;
  h += "\"world\":" + json_string(world->shown_name.c_str()) + ",\"seed\":" +
       (world->seeded ? std::to_string(world->seed) : std::string("null")) + ",\"up\":\"z\",";
  h += "\"legs\":[";
  for (int k = 0; k < ROBOT_LEGS; ++k) h += (k ? "," : "") + json_string(ROBOT_LEG_NAMES[k]);
  h += "],\"bodies\":[";
  for (int b = 1; b < m->nbody; ++b) h += (b > 1 ? "," : "") + json_string(mj_id2name(m, mjOBJ_BODY, b) ?: "");
  h += "],\"feet\":[";
  std::string elements;
  for (int g = 0; g < m->ngeom; ++g) {
    if (m->geom_group[g] > LAST_SHOWN_GROUP) continue;
    if (!elements.empty()) elements += ",\n";
    elements += element(m->geom_type[g], m->geom_size + 3 * g,
                        colour(m, m->geom_matid[g], m->geom_rgba + 4 * g), m->geom_bodyid[g],
                        m->geom_pos + 3 * g, m->geom_quat + 4 * g);
    const char *name = mj_id2name(m, mjOBJ_GEOM, g);
    if (name) elements += ",\"name\":" + json_string(name);
    if (m->geom_type[g] == mjGEOM_HFIELD && m->geom_dataid[g] >= 0)
      elements += ",\"hfield\":" + hfield(m, m->geom_dataid[g]);
    elements += "}";
  }
  for (int s = 0; s < m->nsite; ++s) {
    if (m->site_group[s] > LAST_SHOWN_GROUP) continue;
    elements += ",\n" + element(m->site_type[s], m->site_size + 3 * s,
                                colour(m, m->site_matid[s], m->site_rgba + 4 * s), m->site_bodyid[s],
                                m->site_pos + 3 * s, m->site_quat + 4 * s) + ",\"site\":true}";
  }
  for (int k = 0; k < ROBOT_LEGS; ++k) {
    const char *name = world->feet[k] >= 0 ? mj_id2name(m, mjOBJ_GEOM, world->feet[k]) : nullptr;
    h += (k ? "," : "") + (name ? json_string(name) : std::string("null"));
  }
  h += "],\n\"frame\":\"t_ms, contact bits (leg k: bit k), com x y z, then per body x y z qw qx qy qz\",\n";
  h += "\"elements\":[\n" + elements + "],\n\"frames\":[\n";
  return h;
}

void write(Replay *r, const std::string &text) {
  if (r->failed_errno != 0) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), r->file) != text.size()) r->failed_errno = errno ? errno : EIO;
}

void frame(Replay *r, const World *world, long long simulated_ms) {
  const mjModel *m = world->model;
  const mjData *d = world->data;
  int contacts = 0;
  for (int c = 0; c < d->ncon; ++c)
    for (int k = 0; k < ROBOT_LEGS; ++k)
      if (world->feet[k] >= 0 && world_contact_of(d->contact[c], world->feet[k])) contacts |= 1 << k;
  std::string row = r->frames ? ",\n[" : "[";
  row += std::to_string(simulated_ms) + "," + std::to_string(contacts);
  for (int i = 0; i < 3; ++i) put_unit(row, d->subtree_com[3 * world->root + i]);
  for (int b = 1; b < m->nbody; ++b) {
    for (int i = 0; i < 3; ++i) put_unit(row, d->xpos[3 * b + i]);
    for (int i = 0; i < 4; ++i) put_unit(row, d->xquat[4 * b + i]);
  }
  write(r, row + "]");
  r->frames += 1;
}

// the partial file gone, the name no more held (the empty file made there
// gone), and the replay freed
void discard(Replay *r) {
  if (r->file) std::fclose(r->file);
  own_file_drop(r->claimed);
  delete r;
}

}  // namespace

Replay *replay_open(const OwnPartialFile &claimed, const World *world, std::string &error) {
  auto *r = new Replay;
  r->claimed = claimed;
  r->file = fdopen(claimed.fd, "w");
  if (r->file == nullptr) {
    error = std::strerror(errno);
    close(claimed.fd);
    discard(r);
    return nullptr;
  }
  write(r, header(world));
  frame(r, world, 0);
  // a full disk is refused before the run
  if (r->failed_errno == 0 && std::fflush(r->file) != 0) r->failed_errno = errno ? errno : EIO;
  if (r->failed_errno != 0) {
    error = std::strerror(r->failed_errno);
    discard(r);
    return nullptr;
  }
  return r;
}

void replay_after_step(Replay *replay, const World *world, long long simulated_ms) {
  if (replay == nullptr || simulated_ms < replay->frames * VIDEO_FRAME_MS) return;
  frame(replay, world, simulated_ms);
}

bool replay_close(Replay *replay, std::string &error) {
  if (replay == nullptr) return true;
  write(replay, "\n]};\n");
  if (replay->failed_errno == 0 && std::fflush(replay->file) != 0) replay->failed_errno = errno ? errno : EIO;
  if (replay->failed_errno != 0) {
    error = std::strerror(replay->failed_errno);
  } else if (own_file_put_in_place(replay->claimed.held, replay->claimed.partial, replay->claimed.path, REPLAY_FILE,
                                    error)) {
    // renamed while the name and the partial file are both held, then closed
    replay->claimed.partial.clear();
    const bool closed = std::fclose(replay->file) == 0;
    replay->file = nullptr;
    if (!closed) error = std::strerror(errno);
    own_file_let_go(replay->claimed.held, replay->claimed.path, false);
    delete replay;
    return closed;
  }
  discard(replay);
  return false;
}
