// hexapod_robot_facts: sim/robot.h and the state log's columns as one JSON
// object on standard output, for the tools' own statement of the robot to be
// checked against.
//   {"motors": [...], "joints": [...], "legs": [...], "foot_prefix": "foot_",
//    "gps": "gps", "torso": "torso", "step_ms": 16, "step_s": 0.016,
//    "state_log_columns": [...]}
// Names are plain identifiers: nothing in them needs escaping.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/robot.h"

namespace {

void list(const char *key, const std::vector<std::string> &names, bool last = false) {
  std::printf("  \"%s\": [", key);
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("%s\"%s\"", i ? ", " : "", names[i].c_str());
  std::printf("]%s\n", last ? "" : ",");
}

template <std::size_t N>
std::vector<std::string> strings(const char *const (&names)[N]) {
  return {names, names + N};
}

}  // namespace

int main() {
  std::printf("{\n");
  list("motors", strings(ROBOT_MOTOR_NAMES));
  list("joints", strings(ROBOT_JOINT_NAMES));
  list("legs", strings(ROBOT_LEG_NAMES));
  std::printf("  \"foot_prefix\": \"%s\",\n  \"gps\": \"%s\",\n  \"torso\": \"%s\",\n", ROBOT_FOOT_PREFIX,
              ROBOT_GPS_NAME, ROBOT_TORSO_NAME);
  std::printf("  \"step_ms\": %d,\n  \"step_s\": %.17g,\n", ROBOT_STEP_MS, ROBOT_STEP_S);
  list("state_log_columns", state_log_columns(), true);
  std::printf("}\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
