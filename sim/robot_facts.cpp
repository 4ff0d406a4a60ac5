// hexapod_robot_facts: sim/robot.h and the state log's columns as one JSON
// object on standard output, for the tools' own statement of the robot to be
// checked against.
//   {"motors": [...], "joints": [...], "legs": [...], "foot_prefix": "foot_",
//    "gps": "gps", "torso": "torso", "step_ms": 16, "step_s": 0.016,
//    "servos": {"hip": {"name": ..., "stall_torque_Nm": ..., ..., "kp": 45},
//               "knee": {...}},
//    "state_log_columns": [...]}
// Names are plain identifiers or a servo class's name (letters, digits,
// spaces, a point, a colon, a comma): nothing in them needs escaping.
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

// a servo class's figures and the programmed gain of the joints it drives
void servo(const char *kind, const ServoClass &c, double kp, bool last = false) {
  std::printf("    \"%s\": {\"name\": \"%s\", \"stall_torque_Nm\": %.17g, \"free_speed_rad_s\": %.17g, "
              "\"gear_ratio\": %.17g, \"mass_kg\": %.17g, \"rotor_inertia_kg_m2\": %.17g, "
              "\"winding_resistance_ohm\": %.17g, \"torque_constant_Nm_A\": %.17g, \"supply_V\": %.17g, "
              "\"gearbox_damping_Nm_s_rad\": %.17g, \"kp\": %.17g}%s\n",
              kind, c.name, c.stall_torque_Nm, c.free_speed_rad_s, c.gear_ratio, c.mass_kg, c.rotor_inertia_kg_m2,
              c.winding_resistance_ohm, c.torque_constant_Nm_A, c.supply_V, c.gearbox_damping_Nm_s_rad, kp,
              last ? "" : ",");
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
  std::printf("  \"servos\": {\n");
  servo("hip", ROBOT_HIP_SERVO, ROBOT_HIP_KP);
  servo("knee", ROBOT_KNEE_SERVO, ROBOT_KNEE_KP, true);
  std::printf("  },\n");
  list("state_log_columns", state_log_columns(), true);
  std::printf("}\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
