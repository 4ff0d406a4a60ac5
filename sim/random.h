// The stand-in's random numbers: splitmix64, the same numbers on every
// platform and compiler, unlike the standard library's distributions. The
// rough world's bumps, the blocks world's blocks and the seeded start each
// draw from a stream of their own, seeded from HEXAPOD_SIM_SEED.
#ifndef HEXAPOD_SIM_RANDOM_H
#define HEXAPOD_SIM_RANDOM_H

#include <cstdint>

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // uniform in [low, high): the top 53 bits as a fraction
  double uniform(double low, double high) {
    return low + (high - low) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }
};

#endif
