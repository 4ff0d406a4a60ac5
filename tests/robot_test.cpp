// The robot as sim/robot.h states it, pinned to what uses it: the shipped
// model has every part of that name, the state log's columns are those
// names, and hexapod_robot_facts prints the columns a real state log has.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/mujoco/world.h"
#include "sim/own_file.h"
#include "sim/robot.h"
#include "tests/text_helpers.h"

namespace {

constexpr const char *DEFAULT_WORLD = HEXAPOD_SOURCE_DIR "/sim/worlds/hexapod.xml";

struct Opened {
  Opened() { world = world_open(world_file(DEFAULT_WORLD), error); }
  ~Opened() { world_close(world); }
  World *world = nullptr;
  std::string error;
};

std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// the first two lines of a state log of the default world, kept for a few steps
std::vector<std::string> state_log_head() {
  Opened w;
  EXPECT_NE(w.world, nullptr) << w.error;
  if (w.world == nullptr) return {};
  int actuators[ROBOT_MOTORS];
  for (int i = 0; i < ROBOT_MOTORS; ++i) actuators[i] = world_actuator(w.world, ROBOT_MOTOR_NAMES[i]);
  const auto path = std::filesystem::temp_directory_path() / ("robot_test_" + std::to_string(getpid()) + ".csv");
  std::string error;
  const int fd = own_file_claim(path.string(), STATE_LOG_FILE, error);
  EXPECT_GE(fd, 0) << error;
  StateLog *log = state_log_open(fd, path.string(), w.world, actuators, error);
  EXPECT_NE(log, nullptr) << error;
  for (int pass = 1; log && pass <= 3; ++pass) {
    EXPECT_TRUE(world_step(w.world, ROBOT_STEP_MS, error)) << error;
    state_log_row(log, w.world, pass, pass * ROBOT_STEP_S);
  }
  EXPECT_TRUE(state_log_close(log, error)) << error;
  const auto lines = text_lines(read_text(path));
  std::filesystem::remove(path);
  return {lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size())};
}

// the standard output of hexapod_robot_facts
std::string facts_output() {
  const std::string command = std::string(HEXAPOD_ROBOT_FACTS_PATH);
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

// a JSON list of plain names, as hexapod_robot_facts writes one
std::string json_list(const std::vector<std::string> &names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
  return text + "]";
}

}  // namespace

// catches: a name in sim/robot.h that the shipped model renamed or dropped,
// a motor listed against the wrong joint, a step the model's timestep does
// not divide
TEST(RobotFacts, TheShippedModelHasEveryNamedPart) {
  Opened w;
  ASSERT_NE(w.world, nullptr) << w.error;
  const mjModel *m = w.world->model;
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    const int a = mj_name2id(m, mjOBJ_ACTUATOR, ROBOT_MOTOR_NAMES[i]);
    ASSERT_GE(a, 0) << ROBOT_MOTOR_NAMES[i];
    ASSERT_EQ(m->actuator_trntype[a], mjTRN_JOINT) << ROBOT_MOTOR_NAMES[i];
    EXPECT_STREQ(mj_id2name(m, mjOBJ_JOINT, m->actuator_trnid[2 * a]), ROBOT_JOINT_NAMES[i]) << ROBOT_MOTOR_NAMES[i];
  }
  for (const char *leg : ROBOT_LEG_NAMES)
    EXPECT_GE(mj_name2id(m, mjOBJ_GEOM, (std::string(ROBOT_FOOT_PREFIX) + leg).c_str()), 0) << leg;
  EXPECT_GE(mj_name2id(m, mjOBJ_SITE, ROBOT_GPS_NAME), 0);
  EXPECT_GE(mj_name2id(m, mjOBJ_BODY, ROBOT_TORSO_NAME), 0);
  EXPECT_EQ(ROBOT_STEP_S, ROBOT_STEP_MS / 1000.0);
  EXPECT_EQ(world_timestep_fault(m->opt.timestep), nullptr);
}

// catches: a state log column written under a name of its own rather than
// from sim/robot.h's, a column added to the log but not to the named list
// (or the other way), a step in the log's comment line other than the step
TEST(RobotFacts, StateLogColumnsAreTheNamedOnesAndTheFactsPrintThem) {
  const auto head = state_log_head();
  ASSERT_EQ(head.size(), 2u);
  EXPECT_NE(head[0].find(" step_s=0.016 "), std::string::npos) << head[0];
  const std::vector<std::string> columns = split_fields(head[1], ',');
  EXPECT_EQ(columns, state_log_columns());
  // every joint and leg name, and no other, in the columns that carry one
  for (const char *j : ROBOT_JOINT_NAMES)
    for (const std::string &name : {"q_" + std::string(j) + "_rad", "setpoint_" + std::string(j) + "_rad",
                                    "negative_work_" + std::string(j) + "_J"})
      EXPECT_NE(std::find(columns.begin(), columns.end(), name), columns.end()) << name;
  for (const char *leg : ROBOT_LEG_NAMES)
    EXPECT_NE(std::find(columns.begin(), columns.end(), "contact_" + std::string(leg)), columns.end()) << leg;
  // ..., the electrical power, the push and the first touches
  EXPECT_EQ(columns.size(), 8u + 4 * ROBOT_MOTORS + 5 * ROBOT_LEGS + 4 + 2 * ROBOT_MOTORS + 3 + ROBOT_MOTORS + 1 + 2);

  const std::string facts = facts_output();
  EXPECT_NE(facts.find("\"state_log_columns\": " + json_list(columns) + "\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("\"motors\": " + json_list({std::begin(ROBOT_MOTOR_NAMES), std::end(ROBOT_MOTOR_NAMES)})),
            std::string::npos)
      << facts;
  EXPECT_NE(facts.find("\"step_ms\": 16,"), std::string::npos) << facts;
}
