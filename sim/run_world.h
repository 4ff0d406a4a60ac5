// The world a run walks in as the stand-in names it: in its video's corner
// and in its replay's header.
#ifndef HEXAPOD_SIM_RUN_WORLD_H
#define HEXAPOD_SIM_RUN_WORLD_H

#include <cstdint>
#include <string>

struct RunWorld {
  std::string name;        // as the run named it: "flat", "rough", a model file's name
  std::uint32_t seed = 0;  // HEXAPOD_SIM_SEED: shown where the world's ground is drawn from it
};

#endif
