// The stand-in's physics in the loop: the default MuJoCo world stepped by
// 16 ms per pass, hexapod_controller's own pass between steps as the
// controller runs it (controller_pass, then controller_drive sending the
// set-points once walking and reading the GPS). Per step the physics alone
// and the whole loop step; a whole 60 s run; a 40 s run on the servos
// beside the same run on the ideal robot; and a 40 s run writing the state
// log and the replay beside the same run writing neither.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/pass.h"
#include "sim/engine.h"
#include "sim/own_file.h"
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

// the CPU time of the whole process, every thread's, in seconds
double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// a 40 s run (2500 steps) of the default world writing the state log
// (state.csv, or state.csv.gz with state.arg 1) and the replay into a
// scratch folder as the stand-in writes them, beside the same run writing
// neither, side by side as above: each iteration runs both, the one first
// that ran second before. The time of a logged run holds opening, writing
// and closing both files. Counters: logged_s and bare_s per run,
// logged_over_bare their ratio, logged_cpu_over_bare the same of the
// process's CPU time (a gzip log compresses on a thread of its own), state_kB and replay_kB the files' sizes;
// where a logged run's extra time goes, per run in ms: open_ms (claiming and
// opening both files, their headers), row_ms (the state log's rows), frame_ms
// (the replay's frames) and close_ms (the last writes, closing, the rename).
void BM_PhysicsRun40sLoggedVsBare(benchmark::State &state) {
  const bench::QuietStdout quiet;
  constexpr int STEPS = 2500;
  char scratch[] = "/tmp/hexapod_bench_logs.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("cannot make a scratch folder in /tmp");
    return;
  }
  const std::string folder = scratch;
  const std::string state_path = folder + (state.range(0) ? "/state.csv.gz" : "/state.csv");
  const std::string replay_path = folder + "/replay.js";
  std::chrono::duration<double> spent[2]{};  // logged, bare
  double cpu[2] = {};                        // the process's CPU seconds, logged, bare
  std::chrono::duration<double> share[4]{};   // open, rows, frames, close
  auto run = [&](bool logged) {
    // new files each run, as in a sweep's new run folders (ext4 writes a
    // file emptied or renamed over back at once, which a new one waits for)
    std::filesystem::remove(state_path);
    std::filesystem::remove(replay_path);
    const double cpu0 = process_cpu_s();
    const auto t0 = Clock::now();
    Robot robot;
    if (!usable(state, robot)) return false;
    const auto opening = Clock::now();
    StateLog *log = nullptr;
    Replay *replay = nullptr;
    std::string error;
    if (logged) {
      const int fd = own_file_claim(state_path, state_log_kind(state_path), error);
      if (fd >= 0) log = state_log_open(fd, state_path, robot.world, robot.actuators, error);
      OwnPartialFile claimed;
      if (log != nullptr && own_file_claim_partial(replay_path, REPLAY_FILE, claimed, error))
        replay = replay_open(claimed, robot.world, error);
      if (replay == nullptr) {
        state_log_close(log, error);
        state.SkipWithError(("cannot open the state log or the replay: " + error).c_str());
        return false;
      }
      share[0] += Clock::now() - opening;
    }
    long long ms = 0;
    for (int i = 1; i <= STEPS; ++i) {
      if (!robot.physics()) {
        state.SkipWithError(("the world went unstable: " + robot.error).c_str());
        state_log_close(log, error);
        replay_close(replay, error);
        return false;
      }
      ms += CONTROL_STEP_MS;
      if (logged) {
        const auto r0 = Clock::now();
        state_log_row(log, robot.world, i, static_cast<double>(ms) / 1000.0);
        const auto r1 = Clock::now();
        replay_after_step(replay, robot.world, ms);
        share[1] += r1 - r0;
        share[2] += Clock::now() - r1;
      }
      robot.control();
    }
    const auto closing = Clock::now();
    if (logged && (!state_log_close(log, error) | !replay_close(replay, error))) {
      state.SkipWithError(("cannot write the state log or the replay: " + error).c_str());
      return false;
    }
    if (logged) share[3] += Clock::now() - closing;
    spent[logged ? 0 : 1] += Clock::now() - t0;
    cpu[logged ? 0 : 1] += process_cpu_s() - cpu0;
    return true;
  };
  long runs = 0;
  for (auto _ : state) {
    const bool logged_first = runs % 2 == 0;
    if (!run(logged_first) || !run(!logged_first)) break;
    ++runs;
  }
  struct stat info {};
  if (runs > 0) {
    state.counters["logged_s"] = spent[0].count() / double(runs);
    state.counters["bare_s"] = spent[1].count() / double(runs);
    state.counters["logged_over_bare"] = spent[0].count() / spent[1].count();
    state.counters["logged_cpu_over_bare"] = cpu[0] / cpu[1];
    const char *shares[] = {"open_ms", "row_ms", "frame_ms", "close_ms"};
    for (int i = 0; i < 4; ++i) state.counters[shares[i]] = 1e3 * share[i].count() / double(runs);
    if (stat(state_path.c_str(), &info) == 0) state.counters["state_kB"] = double(info.st_size) / 1000.0;
    if (stat(replay_path.c_str(), &info) == 0) state.counters["replay_kB"] = double(info.st_size) / 1000.0;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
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
  benchmark::RegisterBenchmark("Physics/run_40s_logged_vs_bare", BM_PhysicsRun40sLoggedVsBare)
      ->ArgName("gz")
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  return true;
}();

}  // namespace
