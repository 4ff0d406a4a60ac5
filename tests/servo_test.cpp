// Tests of the robot's servos (sim/mujoco/servo.cpp): the torque-speed line
// the loop never leaves, torque_scale, a disabled motor on both robots, the
// joints' armature and damping with their scales, the ideal robot stepping as
// the model file alone, the electrical power of a motor and the state log's
// servo keys and columns.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/mujoco/servo.h"
#include "sim/mujoco/world.h"
#include "sim/own_file.h"
#include "sim/robot.h"
#include "sim/world_files.h"
#include "tests/text_helpers.h"

namespace {

// owns a world of the default model in the given form
struct Opened {
  explicit Opened(const ModelForm &form) {
    WorldSpec spec = world_file(default_world_path());
    spec.form = form;
    world = world_open(spec, error);
  }
  ~Opened() { world_close(world); }
  World *world = nullptr;
  std::string error;
};

ModelForm form_of(WorldRobot robot, double torque_scale = 1.0) {
  ModelForm form;
  form.robot = robot;
  form.torque_scale = torque_scale;
  return form;
}

// the twelve motors' actuator indices
void motors_of(const World *world, int motor[ROBOT_MOTORS]) {
  for (int i = 0; i < ROBOT_MOTORS; ++i) motor[i] = world_actuator(world, ROBOT_MOTOR_NAMES[i]);
}

// the set-points of a fixed alternating pattern at step s: hips swinging
// 0.3 rad, knees lifting and pressing in turn
void pattern(World *world, const int motor[ROBOT_MOTORS], int s) {
  const double phase = std::sin(0.05 * s);
  for (int i = 0; i < 6; ++i) world_set_target(world, motor[i], 0.3 * phase * (i % 2 ? 1 : -1));
  for (int i = 6; i < 12; ++i) world_set_target(world, motor[i], (phase > 0) == (i % 2 == 0) ? -0.015 : 0.015);
}

// the line's limit of motor i of ROBOT_MOTOR_NAMES at joint velocity qd
double line_limit(int motor, double qd, double torque_scale) {
  const ServoClass &c = robot_servo_class(motor);
  return c.stall_torque_Nm * torque_scale * std::fmax(0.0, 1.0 - std::fabs(qd) / c.free_speed_rad_s);
}

// one case of the loop at a joint: its velocity as a fraction of the free
// speed, the set-point's distance from the joint's angle, and the torque
// expected as a fraction of the stall torque (nan: the unsaturated
// kp error - kd qd)
struct LoopCase {
  const char *name;
  int motor;  // of ROBOT_MOTOR_NAMES
  double speed_fraction;
  double error_rad;
  double torque_scale;
  double expected_fraction;
};
void PrintTo(const LoopCase &c, std::ostream *out) { *out << c.name; }

class ServoLoop : public testing::TestWithParam<LoopCase> {};

// the loop's torque as the control of the actuator, set before a timestep
// from the joint's state (catches a missing clamp, a line that is not
// symmetric in the speed's sign or not scaled, a missing kd, the loop reading
// another joint)
TEST_P(ServoLoop, TorqueStaysOnTheLine) {
  const LoopCase &c = GetParam();
  Opened w(form_of(WorldRobot::servo, c.torque_scale));
  ASSERT_NE(w.world, nullptr) << w.error;
  const int a = world_actuator(w.world, ROBOT_MOTOR_NAMES[c.motor]);
  const Servo &servo = w.world->servo[static_cast<std::size_t>(a)];
  ASSERT_TRUE(servo.on);
  const ServoClass &k = robot_servo_class(c.motor);
  const double qd = c.speed_fraction * k.free_speed_rad_s;
  w.world->data->qvel[servo.dof] = qd;
  world_set_target(w.world, a, w.world->data->qpos[servo.qpos] + c.error_rad);
  servo_control(w.world);
  const double tau = w.world->data->ctrl[a];
  const double expected = std::isnan(c.expected_fraction)
                              ? robot_servo_kp(c.motor) * c.error_rad - servo_back_emf_damping(k) * qd
                              : c.expected_fraction * k.stall_torque_Nm;
  EXPECT_NEAR(tau, expected, 1e-12);
  EXPECT_LE(std::fabs(tau), line_limit(c.motor, qd, c.torque_scale) + 1e-12);
  // the torque set is the force the step applies
  std::string error;
  ASSERT_TRUE(world_step(w.world, 2, error)) << error;
  EXPECT_NEAR(w.world->peak_force[static_cast<std::size_t>(a)], std::fabs(tau), 1e-12);
}

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr int HIP = 0;   // hip_motor_r0
constexpr int KNEE = 6;  // knee_motor_r0

INSTANTIATE_TEST_SUITE_P(
    Cases, ServoLoop,
    testing::Values(LoopCase{"knee_stalled", KNEE, 0.0, 1.0, 1.0, 1.0},
                    LoopCase{"knee_stalled_pulled_back", KNEE, 0.0, -1.0, 1.0, -1.0},
                    LoopCase{"knee_half_free_speed", KNEE, 0.5, 1.0, 1.0, 0.5},
                    LoopCase{"knee_half_free_speed_backwards", KNEE, -0.5, 1.0, 1.0, 0.5},
                    LoopCase{"knee_beyond_free_speed", KNEE, 1.5, 1.0, 1.0, 0.0},
                    LoopCase{"hip_stalled", HIP, 0.0, 1.0, 1.0, 1.0},
                    LoopCase{"hip_half_free_speed_scaled", HIP, -0.5, -1.0, 0.8, -0.4},
                    LoopCase{"knee_stalled_scaled", KNEE, 0.0, 1.0, 0.5, 0.5},
                    LoopCase{"knee_within_the_line", KNEE, 0.1, 0.001, 1.0, NAN_},
                    LoopCase{"hip_within_the_line", HIP, -0.2, 0.01, 1.0, NAN_}),
    [](const testing::TestParamInfo<LoopCase> &c) { return std::string(c.param.name); });

// a walk on the servos, every step's last timestep: each motor's force is
// within the line at that timestep's velocity, and no step's peak exceeds
// the (scaled) stall torque (catches a loop skipped on some timesteps, a
// force applied other than the one set)
TEST(ServoWalk, EveryTimestepsForceIsWithinTheLine) {
  for (const double scale : {1.0, 0.6}) {
    Opened w(form_of(WorldRobot::servo, scale));
    ASSERT_NE(w.world, nullptr) << w.error;
    int motor[ROBOT_MOTORS];
    motors_of(w.world, motor);
    std::string error;
    double highest = 0.0;
    for (int s = 1; s <= 200; ++s) {
      pattern(w.world, motor, s);
      ASSERT_TRUE(world_step(w.world, ROBOT_STEP_MS, error)) << error;
      for (int i = 0; i < ROBOT_MOTORS; ++i) {
        const int a = motor[i];
        const double force = w.world->data->actuator_force[a];
        ASSERT_LE(std::fabs(force), line_limit(i, w.world->data->actuator_velocity[a], scale) + 1e-12)
            << ROBOT_MOTOR_NAMES[i] << " step " << s;
        const double peak = w.world->peak_force[static_cast<std::size_t>(a)];
        ASSERT_LE(peak, robot_servo_class(i).stall_torque_Nm * scale + 1e-12) << ROBOT_MOTOR_NAMES[i];
        highest = std::fmax(highest, peak);
      }
    }
    // the pattern does drive a motor to its limit
    EXPECT_GT(highest, 0.9 * ROBOT_KNEE_SERVO.stall_torque_Nm * scale) << scale;
  }
}

// a disabled motor exerts no force on either robot, whatever its set-point
// (catches a servo the loop goes on driving, an ideal actuator's position
// feedback left in place)
TEST(ServoDisable, DisabledMotorExertsNoForceOnEitherRobot) {
  for (const WorldRobot robot : {WorldRobot::servo, WorldRobot::ideal}) {
    Opened w(form_of(robot));
    ASSERT_NE(w.world, nullptr) << w.error;
    int motor[ROBOT_MOTORS];
    motors_of(w.world, motor);
    world_disable(w.world, motor[KNEE]);
    std::string error;
    double others = 0.0;
    for (int s = 1; s <= 50; ++s) {
      pattern(w.world, motor, s);
      world_set_target(w.world, motor[KNEE], 0.5);
      ASSERT_TRUE(world_step(w.world, ROBOT_STEP_MS, error)) << error;
      ASSERT_EQ(w.world->peak_force[static_cast<std::size_t>(motor[KNEE])], 0.0) << static_cast<int>(robot);
      ASSERT_EQ(w.world->electrical_energy[static_cast<std::size_t>(motor[KNEE])], 0.0);
      others += w.world->peak_force[static_cast<std::size_t>(motor[KNEE + 1])];
    }
    EXPECT_GT(others, 0.1);  // the motor beside it does work
  }
}

// the joints' armature and damping: the servo's class (its reflected rotor
// inertia, its gearbox's friction) or the model file's, times the form's
// scales on both robots (catches a scale applied to one robot only, or to
// the file's figures under the class's)
struct JointCase {
  const char *name;
  WorldRobot robot;
  double damping_scale;
  double armature_scale;
  double hip_damping, knee_damping, armature;  // before the scales
};
void PrintTo(const JointCase &c, std::ostream *out) { *out << c.name; }
class ServoJoints : public testing::TestWithParam<JointCase> {};

TEST_P(ServoJoints, ArmatureAndDampingAreTheClasssTimesTheScales) {
  const JointCase &c = GetParam();
  ModelForm form = form_of(c.robot);
  form.damping_scale = c.damping_scale;
  form.armature_scale = c.armature_scale;
  Opened w(form);
  ASSERT_NE(w.world, nullptr) << w.error;
  const mjModel *m = w.world->model;
  for (int i = 0; i < ROBOT_MOTORS; ++i) {
    const int joint = mj_name2id(m, mjOBJ_JOINT, ROBOT_JOINT_NAMES[i]);
    const int dof = m->jnt_dofadr[joint];
    const double damping = i < ROBOT_LEGS ? c.hip_damping : c.knee_damping;
    EXPECT_DOUBLE_EQ(m->dof_damping[dof], damping * c.damping_scale) << ROBOT_JOINT_NAMES[i];
    EXPECT_DOUBLE_EQ(m->dof_armature[dof], c.armature * c.armature_scale) << ROBOT_JOINT_NAMES[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServoJoints,
    testing::Values(
        JointCase{"servo", WorldRobot::servo, 1.0, 1.0, 0.0, 0.0, servo_reflected_inertia(SERVO_1_5_NM)},
        JointCase{"servo_scaled", WorldRobot::servo, 3.0, 0.5, 0.0, 0.0, servo_reflected_inertia(SERVO_1_5_NM)},
        JointCase{"ideal", WorldRobot::ideal, 1.0, 1.0, 0.35, 0.8, 0.022},
        JointCase{"ideal_scaled", WorldRobot::ideal, 2.0, 0.5, 0.35, 0.8, 0.022}),
    [](const testing::TestParamInfo<JointCase> &c) { return std::string(c.param.name); });

// robot=ideal is the model file's robot as it was first built: its GPS after
// 100, 200 and 300 steps of the pattern, to the last digit, as the model's
// position actuators alone gave them (catches a form that touches the ideal
// robot's model, its controls or its step)
TEST(ServoIdeal, StepsAsTheModelFileAlone) {
  constexpr double EXPECTED[3][3] = {
      {-0.0042660920477661339, 0.10809352507971912, -0.00036805590922026884},
      {-0.0021777068623497408, 0.1081328193078132, 0.0012338647738810125},
      {0.0013399149844890612, 0.10821535820925941, 0.0038958769811228166},
  };
  Opened w(form_of(WorldRobot::ideal));
  ASSERT_NE(w.world, nullptr) << w.error;
  int motor[ROBOT_MOTORS];
  motors_of(w.world, motor);
  std::string error;
  for (int s = 1; s <= 300; ++s) {
    pattern(w.world, motor, s);
    ASSERT_TRUE(world_step(w.world, ROBOT_STEP_MS, error)) << error;
    if (s % 100 != 0) continue;
    double gps[3];
    world_gps(w.world, gps);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(gps[k], EXPECTED[s / 100 - 1][k]) << "step " << s << " axis " << k;
  }
}

// a motor's electrical power: copper loss plus the positive mechanical
// power (catches regeneration counted, a current not squared, the mechanical
// term dropped). Stalled at the stall torque it draws the class's supply
// times its stall current, 12 V x 1.5 A.
TEST(ServoPower, CopperLossPlusPositiveMechanicalPower) {
  const ServoClass &c = SERVO_1_5_NM;
  const struct {
    double tau, omega, expected;
  } cases[] = {
      {1.5, 0.0, 18.0},       // stalled: 12 V x 1.5 A
      {0.5, 2.0, 2.0 + 1.0},  // driving: (0.5 A)^2 x 8 ohm, plus 1 W out
      {0.5, -2.0, 2.0},       // driven backwards: the copper loss alone
      {-0.5, 2.0, 2.0},
      {0.0, 5.0, 0.0},
  };
  for (const auto &k : cases)
    EXPECT_DOUBLE_EQ(servo_electrical_power(c, k.tau, k.omega), k.expected) << k.tau << " N m at " << k.omega;
}

// the first two lines and the first row of a state log of a few steps
std::vector<std::string> state_log_head(const ModelForm &form) {
  Opened w(form);
  EXPECT_NE(w.world, nullptr) << w.error;
  if (w.world == nullptr) return {};
  int motor[ROBOT_MOTORS];
  motors_of(w.world, motor);
  const auto path = std::filesystem::temp_directory_path() / ("servo_test_" + std::to_string(getpid()) + ".csv");
  std::string error;
  const int fd = own_file_claim(path.string(), STATE_LOG_FILE, error);
  EXPECT_GE(fd, 0) << error;
  StateLog *log = state_log_open(fd, path.string(), w.world, motor, error);
  EXPECT_NE(log, nullptr) << error;
  for (int pass = 1; log && pass <= 40; ++pass) {
    pattern(w.world, motor, pass);
    EXPECT_TRUE(world_step(w.world, ROBOT_STEP_MS, error)) << error;
    if (pass == 40) state_log_row(log, w.world, pass, pass * ROBOT_STEP_S);
  }
  EXPECT_TRUE(state_log_close(log, error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  auto lines = text_lines(text.str());
  lines.resize(3);
  return lines;
}

// the value of column name in a row under header
double field(const std::vector<std::string> &lines, const std::string &name) {
  const auto columns = split_fields(lines[1], ',');
  const auto values = split_fields(lines[2], ',');
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i)
    if (columns[i] == name) return std::stod(values[i]);
  ADD_FAILURE() << "no column " << name;
  return NAN_;
}

// the header's servo keys: the limits the loop applies, torque_scale
// included, inf on the ideal robot; the new columns hold a step's peak and
// electrical power (catches the scale left out of the header, a peak below
// the row's own force, a power that is not the motors')
TEST(ServoStateLog, HeaderNamesTheLimitsAndTheRowTheirCost) {
  const struct {
    WorldRobot robot;
    double scale;
    const char *keys;
  } cases[] = {
      {WorldRobot::servo, 1.0,
       " hip_stall_torque_Nm=1.5 hip_free_speed_rad_s=6.1784655520599268 knee_stall_torque_Nm=1.5 "
       "knee_free_speed_rad_s=6.1784655520599268"},
      {WorldRobot::servo, 0.8,
       " hip_stall_torque_Nm=1.2000000000000002 hip_free_speed_rad_s=6.1784655520599268 "
       "knee_stall_torque_Nm=1.2000000000000002 knee_free_speed_rad_s=6.1784655520599268"},
      {WorldRobot::ideal, 0.8,
       " hip_stall_torque_Nm=inf hip_free_speed_rad_s=inf knee_stall_torque_Nm=inf knee_free_speed_rad_s=inf"},
  };
  for (const auto &c : cases) {
    const auto lines = state_log_head(form_of(c.robot, c.scale));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(c.keys), std::string::npos) << lines[0];
    double copper = 0.0;
    for (int i = 0; i < ROBOT_MOTORS; ++i) {
      const std::string j = ROBOT_JOINT_NAMES[i];
      const double force = field(lines, "force_" + j + "_Nm");
      const double peak = field(lines, "peak_force_" + j + "_Nm");
      EXPECT_GE(peak, std::fabs(force)) << j;
      if (c.robot == WorldRobot::servo) {
        EXPECT_LE(peak, 1.5 * c.scale + 1e-12) << j;
      }
      const ServoClass &k = robot_servo_class(i);
      copper += force * force / (k.torque_constant_Nm_A * k.torque_constant_Nm_A) * k.winding_resistance_ohm;
    }
    // the instant's copper loss is of the order of the step's mean power
    const double power = field(lines, "electrical_power_W");
    EXPECT_GT(power, 0.2 * copper);
    EXPECT_LT(power, 20.0 * copper + 5.0);
  }
}

}  // namespace
