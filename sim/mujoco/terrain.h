// Generated ground for the stand-in's worlds: the seeded bumps of an
// height field named "terrain", filled once a model has loaded.
#ifndef HEXAPOD_SIM_TERRAIN_H
#define HEXAPOD_SIM_TERRAIN_H

#include <mujoco/mujoco.h>

#include <cstdint>
#include <string>

// the model's custom numeric that sets the highest bump, in metres (the
// bumps rise from half of it to it); 0.02 without one
inline constexpr const char *TERRAIN_HEIGHT_NUMERIC = "terrain_bump_height";

// fill every height field named "terrain" whose elevations are all zero
// (declared with nrow and ncol and no file) with bumps drawn from seed;
// the same seed gives the same ground. filled (when given) counts the fields
// filled. false with a reason in error for a field too coarse to hold a bump
// or whose elevation range (size z) is below the highest bump
bool terrain_fill(mjModel *model, std::uint32_t seed, std::string &error, int *filled = nullptr);

#endif
