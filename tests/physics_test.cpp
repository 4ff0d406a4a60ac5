// Tests of the MuJoCo physics backend: the shipped robot model, load errors,
// the GPS frame, determinism, actuator removal, instability detection, the
// timestep override and the work summed over a step's timesteps.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <unistd.h>

#include "sim/engine.h"
#include "sim/mujoco/world.h"
#include "sim/robot.h"
#include "sim/world_files.h"

namespace {

// the twelve motors the controller drives
constexpr const auto &MOTORS = ROBOT_MOTOR_NAMES;

// a model file in the test's temporary folder, removed with the object
class TempModel {
 public:
  TempModel(const std::string &name, const std::string &xml)
      : path_(std::filesystem::temp_directory_path() /
              (std::string("physics_test_") + std::to_string(::getpid()) + "_" + name + ".xml")) {
    std::ofstream(path_) << xml;
  }
  ~TempModel() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// owns a world: nullptr and the reason in error when it cannot be opened
struct Opened {
  explicit Opened(const std::string &path, double timestep = 0.0) {
    world = world_open(world_file(path, timestep), error);
  }
  ~Opened() { world_close(world); }
  World *world = nullptr;
  std::string error;
};

// an arm on a hinge about z, no gravity: its tip (the gps site) moves only
// when the actuator pushes it; the small model of the frame and step tests
constexpr const char *ARM_XML = R"(<mujoco>
  <option timestep="0.001" gravity="0 0 0"/>
  <worldbody>
    <body name="arm" pos="0.1 0.2 0.3">
      <joint name="turn" type="hinge" axis="0 0 1"/>
      <geom type="capsule" fromto="0 0 0 0.2 0 0" size="0.01" mass="0.1"/>
      <site name="gps" pos="0.2 0 0"/>
    </body>
  </worldbody>
  <actuator><position name="turn_motor" joint="turn" kp="%KP%"/></actuator>
</mujoco>)";

std::string arm_xml(const char *kp) {
  std::string xml = ARM_XML;
  xml.replace(xml.find("%KP%"), 4, kp);
  return xml;
}

// the shipped robot walked for a while with a fixed alternating pattern
void walk_pattern(World *world, int steps, double gps[3]) {
  int motor[12];
  for (int i = 0; i < 12; ++i) motor[i] = world_actuator(world, MOTORS[i]);
  std::string error;
  for (int s = 0; s < steps; ++s) {
    const double phase = std::sin(0.05 * s);
    for (int i = 0; i < 6; ++i) world_set_target(world, motor[i], 0.3 * phase * (i % 2 ? 1 : -1));
    for (int i = 6; i < 12; ++i) world_set_target(world, motor[i], (phase > 0) == (i % 2 == 0) ? -0.015 : 0.015);
    ASSERT_TRUE(world_step(world, 16, error)) << error;
  }
  world_gps(world, gps);
}

// the default model is found without any setting, loads, and has every motor
// (catches a missing or misnamed model file and misnamed actuators)
TEST(PhysicsModel, DefaultModelHasTheTwelveMotors) {
  const std::string path = default_world_path();
  ASSERT_FALSE(path.empty());
  Opened w(path);
  ASSERT_NE(w.world, nullptr) << w.error;
  for (const char *name : MOTORS) EXPECT_GE(world_actuator(w.world, name), 0) << name;
  EXPECT_EQ(world_actuator(w.world, "gps"), -1);
  EXPECT_EQ(world_actuator(w.world, "hip_motor_r3"), -1);
}

// the robot stands on its feet with all targets 0: upright height, no creep
// (catches a torso resting on the ground, a model that sinks or slides)
TEST(PhysicsModel, StandsStillAtRest) {
  Opened w(default_world_path());
  ASSERT_NE(w.world, nullptr) << w.error;
  double start[3], end[3];
  std::string error;
  for (int s = 0; s < 60; ++s) ASSERT_TRUE(world_step(w.world, 16, error)) << error;
  world_gps(w.world, start);
  for (int s = 0; s < 250; ++s) ASSERT_TRUE(world_step(w.world, 16, error)) << error;
  world_gps(w.world, end);
  EXPECT_GT(end[1], 0.08);
  EXPECT_NEAR(end[1], start[1], 1e-4);
  EXPECT_NEAR(end[0], start[0], 1e-4);
  EXPECT_NEAR(end[2], start[2], 1e-4);
}

// two worlds, the same set-points: bit-identical GPS (catches state shared
// between worlds, uninitialised memory, anything time- or address-dependent)
TEST(PhysicsModel, SameSetPointsGiveIdenticalReadings) {
  Opened a(default_world_path()), b(default_world_path());
  ASSERT_NE(a.world, nullptr) << a.error;
  ASSERT_NE(b.world, nullptr) << b.error;
  double gps_a[3], gps_b[3];
  walk_pattern(a.world, 300, gps_a);
  walk_pattern(b.world, 300, gps_b);
  EXPECT_EQ(std::memcmp(gps_a, gps_b, sizeof gps_a), 0);
  EXPECT_GT(std::fabs(gps_a[0]) + std::fabs(gps_a[2]), 1e-3);  // the pattern moved the robot
}

// load failures: nullptr and a reason that names the problem
struct LoadFailure {
  const char *name;
  const char *xml;  // nullptr: the file does not exist
  const char *reason;
};
// a short ctest name: the case, not a byte dump
void PrintTo(const LoadFailure &c, std::ostream *out) { *out << c.name; }

class PhysicsLoadFailure : public testing::TestWithParam<LoadFailure> {};

TEST_P(PhysicsLoadFailure, GivesNullAndReason) {
  const LoadFailure &c = GetParam();
  TempModel model(c.name, c.xml ? c.xml : "");
  if (c.xml == nullptr) std::filesystem::remove(model.path());
  std::string error;
  World *world = world_open(world_file(model.path()), error);
  EXPECT_EQ(world, nullptr);
  world_close(world);
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicsLoadFailure,
    testing::Values(
        LoadFailure{"missing_file", nullptr, "FILE_NOT_FOUND"},
        LoadFailure{"unclosed_element", "<mujoco><worldbody><body>", "XML parse error"},
        LoadFailure{"unknown_geom_type",
                    "<mujoco><worldbody><geom type=\"spheer\" size=\"1\"/></worldbody></mujoco>",
                    "invalid keyword: 'spheer'"},
        LoadFailure{"timestep_off_16ms",
                    "<mujoco><option timestep=\"0.003\"/><worldbody><site name=\"gps\"/></worldbody></mujoco>",
                    "timestep 0.003 s does not divide the 16 ms step"},
        LoadFailure{"fractional_timestep",
                    "<mujoco><option timestep=\"0.0000015\"/><worldbody><site name=\"gps\"/></worldbody></mujoco>",
                    "not a whole number of microseconds"}),
    [](const testing::TestParamInfo<LoadFailure> &c) { return std::string(c.param.name); });

// GPS in the y-up frame: x forward, y = model's z, z = minus model's y
// (catches swapped or unsigned axes; exact, as no force acts)
TEST(PhysicsGps, ReportsTheSiteInTheYUpFrame) {
  TempModel model("frame", arm_xml("10"));
  Opened w(model.path());
  ASSERT_NE(w.world, nullptr) << w.error;
  double gps[3];
  world_gps(w.world, gps);
  EXPECT_DOUBLE_EQ(gps[0], 0.3);
  EXPECT_DOUBLE_EQ(gps[1], 0.3);
  EXPECT_DOUBLE_EQ(gps[2], -0.2);
}

// a model without a gps site loads, has no GPS, and reads NaN (catches a
// backend that refuses the world, or reports a position it does not have)
TEST(PhysicsGps, ModelWithoutAGpsSiteHasNoGps) {
  TempModel with_gps("with_gps", arm_xml("10"));
  std::string xml = arm_xml("10");
  xml.replace(xml.find("name=\"gps\""), 10, "name=\"tip\"");
  TempModel without_gps("without_gps", xml);
  Opened a(with_gps.path()), b(without_gps.path());
  ASSERT_NE(a.world, nullptr) << a.error;
  ASSERT_NE(b.world, nullptr) << b.error;
  EXPECT_TRUE(world_has_gps(a.world));
  EXPECT_FALSE(world_has_gps(b.world));
  double gps[3];
  world_gps(b.world, gps);
  EXPECT_TRUE(std::isnan(gps[0]) && std::isnan(gps[1]) && std::isnan(gps[2]));
}

// a pendulum on a horizontal hinge, with or without a motor holding it up
std::string pendulum_xml(bool with_motor) {
  return std::string(R"(<mujoco>
  <option timestep="0.001"/>
  <worldbody>
    <body name="arm" pos="0 0 1">
      <joint name="swing" type="hinge" axis="0 1 0"/>
      <geom type="capsule" fromto="0 0 0 0.2 0 0" size="0.01" mass="0.1"/>
      <site name="gps" pos="0.2 0 0"/>
    </body>
  </worldbody>)") +
         (with_motor ? R"(<actuator><position name="swing_motor" joint="swing" kp="50"/></actuator>)" : "") +
         "</mujoco>";
}

// the pendulum's tip after 0.32 s, with its motor asked to raise it by 0.5 rad
void swing(const std::string &xml, bool disable, double gps[3]) {
  TempModel model("pendulum", xml);
  Opened w(model.path());
  ASSERT_NE(w.world, nullptr) << w.error;
  const int motor = world_actuator(w.world, "swing_motor");
  if (disable) world_disable(w.world, motor);
  std::string error;
  for (int s = 0; s < 20; ++s) {
    world_set_target(w.world, motor, -0.5);
    ASSERT_TRUE(world_step(w.world, 16, error)) << error;
  }
  world_gps(w.world, gps);
}

// a disabled actuator is as if the model had none: the pendulum falls exactly
// as a motorless one (catches a removal that leaves the position feedback,
// the bias term, or only clears the current set-point)
TEST(PhysicsActuator, DisabledActuatorExertsNoForce) {
  double free_fall[3], disabled[3], driven[3];
  swing(pendulum_xml(false), false, free_fall);
  swing(pendulum_xml(true), true, disabled);
  swing(pendulum_xml(true), false, driven);
  EXPECT_EQ(std::memcmp(disabled, free_fall, sizeof disabled), 0);
  EXPECT_GT(std::fabs(driven[1] - free_fall[1]), 0.05);  // the motor does hold it up
}

// an absurd gain diverges: the step reports it instead of going on from a
// reset state (catches missed divergence warnings and NaN states)
TEST(PhysicsStep, DivergenceEndsTheStepWithAReason) {
  TempModel model("diverge", arm_xml("1e12"));
  Opened w(model.path());
  ASSERT_NE(w.world, nullptr) << w.error;
  world_set_target(w.world, 0, 1.0);
  std::string error;
  bool ok = true;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int s = 0; s < 100 && ok; ++s) ok = world_step(w.world, 16, error);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // MuJoCo's own warning goes to standard output, among the controller's lines
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("[sim] MuJoCo warning: ", 0), 0u) << err;
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("NaN or huge joint"), std::string::npos) << error;
  EXPECT_NE(error.find(" at t = "), std::string::npos) << error;
}

// set-points and removal of actuators the model lacks change nothing
// (the stand-in passes -1 for a motor that is not in the model)
TEST(PhysicsActuator, UnknownActuatorsAreIgnored) {
  TempModel model("unknown", arm_xml("10"));
  Opened w(model.path());
  ASSERT_NE(w.world, nullptr) << w.error;
  double before[3], after[3];
  world_gps(w.world, before);
  for (const int actuator : {-1, 1, 1000}) {
    world_set_target(w.world, actuator, 1.0);
    world_disable(w.world, actuator);
  }
  std::string error;
  ASSERT_TRUE(world_step(w.world, 16, error)) << error;
  world_gps(w.world, after);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

// a span that is not a whole number of physics steps is refused
TEST(PhysicsStep, RefusesASpanOfPartialSteps) {
  TempModel model("span", "<mujoco><option timestep=\"0.008\"/><worldbody><site name=\"gps\"/></worldbody></mujoco>");
  Opened w(model.path());
  ASSERT_NE(w.world, nullptr) << w.error;
  std::string error;
  EXPECT_TRUE(world_step(w.world, 16, error)) << error;
  EXPECT_FALSE(world_step(w.world, 4, error));
  EXPECT_NE(error.find("cannot step 4 ms"), std::string::npos) << error;
  EXPECT_FALSE(world_step(w.world, -16, error));
}

// the timestep given replaces the model's, even one that would be refused,
// and a 16 ms step is then 16 ms / dt of them; one that does not divide the
// step is refused as the model's own would be
TEST(PhysicsStep, GivenTimestepReplacesTheModels) {
  TempModel model("override", "<mujoco><option timestep=\"0.003\"/><worldbody><site name=\"gps\"/></worldbody></mujoco>");
  Opened refused(model.path());
  EXPECT_EQ(refused.world, nullptr);
  Opened w(model.path(), 0.0005);
  ASSERT_NE(w.world, nullptr) << w.error;
  EXPECT_EQ(w.world->model->opt.timestep, 0.0005);
  std::string error;
  ASSERT_TRUE(world_step(w.world, 16, error)) << error;
  EXPECT_NEAR(w.world->data->time, 0.016, 1e-15);
  Opened off(model.path(), 0.006);
  EXPECT_EQ(off.world, nullptr);
  EXPECT_NE(off.error.find("timestep 0.006 s does not divide the 16 ms step"), std::string::npos) << off.error;
}

// the arm (no gravity, no damping) driven through a gear of 2 towards a
// set-point and swinging past it: its only force is the actuator's, so the
// net work of each step is the change of its kinetic energy. Under the
// semi-implicit step v' = v + dt F / I, the midpoint term F (v + v') / 2 dt
// is exactly I (v'^2 - v^2) / 2, so the balance holds to rounding at any
// timestep (catches timesteps left out of the sum, a velocity without its
// gear, the sums not cleared between steps, the force of the wrong instant,
// and the positive and negative parts mixed up)
TEST(PhysicsWork, NetWorkOfEachStepIsTheArmsKineticEnergyGained) {
  std::string xml = arm_xml("10");
  xml.replace(xml.find("kp=\"10\""), 0, "gear=\"2\" ");
  TempModel model("work", xml);
  for (const double timestep : {0.008, 0.001, 0.0005}) {
    Opened w(model.path(), timestep);
    ASSERT_NE(w.world, nullptr) << w.error;
    const mjModel *m = w.world->model;
    const mjData *d = w.world->data;
    auto kinetic = [&] {
      mjtNum mv[1];
      mj_mulM(m, d, mv, d->qvel);
      return 0.5 * mv[0] * d->qvel[0];
    };
    world_set_target(w.world, 0, 0.5);
    std::string error;
    double positive = 0.0, negative = 0.0;
    for (int s = 0; s < 25; ++s) {
      const double before = kinetic();
      ASSERT_TRUE(world_step(w.world, 16, error)) << error;
      const double gained = kinetic() - before;
      const double p = w.world->positive_work[0], n = w.world->negative_work[0];
      ASSERT_GE(p, 0.0);
      ASSERT_LE(n, 0.0);
      ASSERT_NEAR(p + n, gained, 1e-12 + 1e-9 * std::fabs(gained)) << timestep << " s, step " << s;
      positive += p;
      negative += n;
    }
    // it swung out and back: the motor both drove and braked it
    EXPECT_GT(positive, 1e-3) << timestep;
    EXPECT_LT(negative, -1e-3) << timestep;
  }
}

// an engine error ends the process with status 2 and a [sim] line, never
// waiting for the terminal as MuJoCo's own handler does
TEST(PhysicsHandlersDeathTest, EngineErrorExitsWithStatus2) {
  Opened w(default_world_path());
  ASSERT_NE(w.world, nullptr) << w.error;
  EXPECT_EXIT(mju_error("engine failure"), testing::ExitedWithCode(2),
              "\\[sim\\] MuJoCo error: engine failure");
}

}  // namespace
