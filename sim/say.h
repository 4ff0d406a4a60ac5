// What the stand-in says: each line on standard error, "[sim] " first, so
// the controller's standard output stays its own.
#ifndef HEXAPOD_SIM_SAY_H
#define HEXAPOD_SIM_SAY_H

#include <cstdio>
#include <cstdlib>
#include <string>

// the exit status of a run the stand-in refuses or cannot start
inline constexpr int SIM_FAIL_STATUS = 2;

inline void sim_say(const std::string &text) { std::fprintf(stderr, "[sim] %s\n", text.c_str()); }

// say it and end the process
[[noreturn]] inline void sim_fail(const std::string &text) {
  sim_say(text);
  std::exit(SIM_FAIL_STATUS);
}

#endif
