// The stand-in's physics in the loop: the default MuJoCo world stepped by
// 16 ms per pass, hexapod_controller's own pass between steps as the
// controller runs it (controller_pass, then controller_drive sending the
// set-points once walking and reading the GPS). Per step the physics alone
// and the whole loop step; a whole 60 s run; and a 40 s run on the servos
// beside the same run on the ideal robot.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/pass.h"
#include "sim/engine.h"
#include "sim/world_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// the world the controller's platform calls reach: motor tag i + 1 is the
// actuator of motor table entry i, tag MOTOR_COUNT + 1 the GPS
struct Robot;
Robot *driven = nullptr;

void send_set_point(WbDeviceTag motor, double position);
const double *read_gps(WbDeviceTag gps);

// the robot in the default world with our controller
struct Robot {
  World *world = nullptr;
  int actuators[MOTOR_COUNT] = {};
  double gps[3] = {};
  ControlPass pass;
  RobotLink link;
  std::string error;

  explicit Robot(WorldRobot form = WorldRobot::servo) {
    pass.thresh = bench::set_network(60.0);
    link.calls = {send_set_point, read_gps};
    for (int i = 0; i < MOTOR_COUNT; ++i) link.motors[i] = WbDeviceTag(i + 1);
    link.gps = MOTOR_COUNT + 1;
    link.name = "hexapod";
    link.summary = bench::null_stream();
    // the default world as a run loads it: by its name
    WorldSpec spec = world_file(default_world_path());
    spec.named = true;
    spec.form.robot = form;
    world = world_open(spec, error);
    if (world)
      for (int i = 0; i < MOTOR_COUNT; ++i) actuators[i] = world_actuator(world, MOTOR_NAMES[i]);
  }
  ~Robot() {
    if (world) world_close(world);
  }
  Robot(const Robot &) = delete;
  Robot &operator=(const Robot &) = delete;

  bool physics() { return world_step(world, CONTROL_STEP_MS, error); }
  void control() {
    driven = this;
    controller_pass(pass, bench::null_stream());
    controller_drive(link, pass);
  }
};

void send_set_point(WbDeviceTag motor, double position) {
  const int actuator = driven->actuators[motor - 1];
  if (actuator >= 0) world_set_target(driven->world, actuator, position);
}

const double *read_gps(WbDeviceTag) {
  world_gps(driven->world, driven->gps);
  return driven->gps;
}

bool usable(benchmark::State &state, const Robot &robot) {
  if (!robot.world) {
    state.SkipWithError(("cannot open the default world: " + robot.error).c_str());
    return false;
  }
  return true;
}

// time: world_step alone; loop_us and x_real_time: the whole loop step
void BM_PhysicsStep(benchmark::State &state) {
  const bench::QuietStdout quiet;
  Robot robot;
  if (!usable(state, robot)) return;
  for (int i = 0; i < bench::WARM_UP_PASSES; ++i) {
    robot.physics();
    robot.control();
  }
  std::chrono::duration<double> loop{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool stable = robot.physics();
    const auto t1 = Clock::now();
    robot.control();
    loop += Clock::now() - t0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!stable) {
      state.SkipWithError(("the world went unstable: " + robot.error).c_str());
      break;
    }
  }
  const double steps = double(state.iterations());
  state.counters["loop_us"] = 1e6 * loop.count() / steps;
  state.counters["x_real_time"] = bench::CONTROL_PERIOD_SECONDS * steps / loop.count();
}

// a whole 60 s run (3750 steps) from a fresh world; sim_s_per_s: simulated
// seconds per second of run time, the run's multiple of real time
void BM_PhysicsRun60s(benchmark::State &state) {
  const bench::QuietStdout quiet;
  constexpr int STEPS = 3750;
  for (auto _ : state) {
    Robot robot;
    if (!usable(state, robot)) return;
    for (int i = 0; i < STEPS; ++i) {
      if (!robot.physics()) {
        state.SkipWithError(("the world went unstable: " + robot.error).c_str());
        return;
      }
      robot.control();
    }
  }
  state.counters["sim_s_per_s"] =
      benchmark::Counter(STEPS * bench::CONTROL_PERIOD_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// a 40 s run (2500 steps) of the default world on each robot from a fresh
// world, side by side: each iteration runs both, the one first that ran
// second before, so both see the same machine load. Counters: servo_s and
// ideal_s per run, servo_over_ideal their ratio.
void BM_PhysicsRun40sServoVsIdeal(benchmark::State &state) {
  const bench::QuietStdout quiet;
  constexpr int STEPS = 2500;
  std::chrono::duration<double> spent[2]{};  // servo, ideal
  auto run = [&](WorldRobot form) {
    const auto t0 = Clock::now();
    Robot robot(form);
    if (!usable(state, robot)) return false;
    for (int i = 0; i < STEPS; ++i) {
      if (!robot.physics()) {
        state.SkipWithError(("the world went unstable: " + robot.error).c_str());
        return false;
      }
      robot.control();
    }
    spent[form == WorldRobot::servo ? 0 : 1] += Clock::now() - t0;
    return true;
  };
  long runs = 0;
  for (auto _ : state) {
    const bool servo_first = runs % 2 == 0;
    if (!run(servo_first ? WorldRobot::servo : WorldRobot::ideal) ||
        !run(servo_first ? WorldRobot::ideal : WorldRobot::servo))
      return;
    ++runs;
  }
  if (runs == 0) return;
  state.counters["servo_s"] = spent[0].count() / double(runs);
  state.counters["ideal_s"] = spent[1].count() / double(runs);
  state.counters["servo_over_ideal"] = spent[0].count() / spent[1].count();
}

// only in a build with a physics engine (the stand-in has a physics-free
// mode without one)
const bool registered = [] {
  if (!engine_has_physics()) return false;
  benchmark::RegisterBenchmark("Physics/step_16ms", BM_PhysicsStep)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Physics/run_60s", BM_PhysicsRun60s)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Physics/run_40s_servo_vs_ideal", BM_PhysicsRun40sServoVsIdeal)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  return true;
}();

}  // namespace
