// Seeded bumps for an height field named "terrain": the rough world's
// ground, drawn from the seed world_open is given when the model loads.
#include "sim/mujoco/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/random.h"

namespace {

constexpr const char *TERRAIN_FIELD = "terrain";
// each bump a smooth cap from half the highest bump to it (1 to 2 cm unless
// the model's TERRAIN_HEIGHT_NUMERIC says otherwise) and 4 to 8 cm in radius;
// where bumps overlap the higher one counts, so no point rises above the
// highest bump
constexpr double BUMP_HIGH_M = 0.02;
constexpr double BUMP_RADIUS_MIN_M = 0.04;
constexpr double BUMP_RADIUS_MAX_M = 0.08;
// one bump per this many m^2. A bump covers 0.0117 m^2 on average, so a point
// lies under 0.39 bumps on average and under some bump with the probability
// 1 - e^-0.39: about 0.32 of the ground is raised (0.31 to 0.32 of the cells)
constexpr double GROUND_PER_BUMP_M2 = 0.03;
// the robot stands up on level ground: no bump reaches within this distance
// of the world's origin
constexpr double CLEAR_RADIUS_M = 0.40;

// one field: nrow rows along y, ncol columns along x, elevation 0..1 of
// size_z metres above the geom's origin; data[row * ncol + col]
void fill_field(float *data, int nrow, int ncol, double half_x, double half_y, double size_z,
                double origin_x, double origin_y, double high, Random &random) {
  const double dx = 2.0 * half_x / (ncol - 1);
  const double dy = 2.0 * half_y / (nrow - 1);
  const long bumps = std::lround(4.0 * half_x * half_y / GROUND_PER_BUMP_M2);
  for (long b = 0; b < bumps; ++b) {
    // 1. draw the bump: centre (field frame), radius, height
    const double cx = random.uniform(-half_x, half_x);
    const double cy = random.uniform(-half_y, half_y);
    const double radius = random.uniform(BUMP_RADIUS_MIN_M, BUMP_RADIUS_MAX_M);
    const double height = random.uniform(0.5 * high, high);
    if (std::hypot(cx + origin_x, cy + origin_y) < CLEAR_RADIUS_M + radius) continue;

    // 2. raise the cells under it: height * (1 + cos(pi d / radius)) / 2
    const int col0 = std::max(0, static_cast<int>(std::floor((cx - radius + half_x) / dx)));
    const int col1 = std::min(ncol - 1, static_cast<int>(std::ceil((cx + radius + half_x) / dx)));
    const int row0 = std::max(0, static_cast<int>(std::floor((cy - radius + half_y) / dy)));
    const int row1 = std::min(nrow - 1, static_cast<int>(std::ceil((cy + radius + half_y) / dy)));
    for (int row = row0; row <= row1; ++row) {
      for (int col = col0; col <= col1; ++col) {
        const double d = std::hypot(col * dx - half_x - cx, row * dy - half_y - cy);
        if (d >= radius) continue;
        const double z = height * 0.5 * (1.0 + std::cos(M_PI * d / radius)) / size_z;
        float &cell = data[static_cast<long>(row) * ncol + col];
        cell = std::max(cell, static_cast<float>(z));
      }
    }
  }
}

}  // namespace

bool terrain_fill(mjModel *model, std::uint32_t seed, std::string &error, int *filled) {
  if (filled != nullptr) *filled = 0;
  double high = BUMP_HIGH_M;
  const int numeric = mj_name2id(model, mjOBJ_NUMERIC, TERRAIN_HEIGHT_NUMERIC);
  if (numeric >= 0) {
    high = model->numeric_size[numeric] == 1 ? model->numeric_data[model->numeric_adr[numeric]] : -1.0;
    if (!(high >= 0.0 && high <= 1.0)) {
      error = std::string("numeric ") + TERRAIN_HEIGHT_NUMERIC + ": expected one height in metres, 0 to 1";
      return false;
    }
  }
  for (int h = 0; h < model->nhfield; ++h) {
    const char *name = model->names + model->name_hfieldadr[h];
    if (std::strcmp(name, TERRAIN_FIELD) != 0) continue;
    const int nrow = model->hfield_nrow[h];
    const int ncol = model->hfield_ncol[h];
    float *data = model->hfield_data + model->hfield_adr[h];
    const long cells = static_cast<long>(nrow) * ncol;
    // a field read from a file keeps its own ground
    if (std::any_of(data, data + cells, [](float v) { return v != 0.0f; })) continue;
    const mjtNum *size = model->hfield_size + 4 * h;
    if (nrow < 2 || ncol < 2 || 2.0 * size[0] / (ncol - 1) > BUMP_RADIUS_MIN_M ||
        2.0 * size[1] / (nrow - 1) > BUMP_RADIUS_MIN_M || size[2] < high) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "height field \"terrain\": needs cells of at most 4 cm and a height (size z) of at least %g m",
                    high);
      error = text;
      return false;
    }
    // the field's origin in the world: the first geom that uses it
    double origin_x = 0.0, origin_y = 0.0;
    for (int g = 0; g < model->ngeom; ++g) {
      if (model->geom_type[g] == mjGEOM_HFIELD && model->geom_dataid[g] == h) {
        origin_x = model->geom_pos[3 * g];
        origin_y = model->geom_pos[3 * g + 1];
        break;
      }
    }
    // each field its own stream: the seed and the field's index
    Random random{(static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint64_t>(h)};
    fill_field(data, nrow, ncol, size[0], size[1], size[2], origin_x, origin_y, high, random);
    if (filled != nullptr) ++*filled;
  }
  return true;
}
