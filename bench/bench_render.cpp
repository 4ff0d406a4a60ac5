// The stand-in's offscreen video: time per frame of the default world
// (MuJoCo's renderer on Mesa's software GL through EGL), rendered and read
// back alone, and with the frames piped to ffmpeg; then a whole run with
// video, as rendered seconds per wall second. Where the time goes: the same
// frame with shadows, with multisampling, and at other sizes.
// LP_NUM_THREADS (llvmpipe's rasteriser threads) is read once per process:
// compare it across runs of this binary.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/engine.h"
#include "sim/robot.h"
#include "sim/video_file.h"
#include "sim/world_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double PI = 3.141592653589793;

// the flat world's robot with its legs swung by a fixed tripod rhythm (1 Hz,
// hips 0.3 rad, knees lifting in swing), so that the frames move as a walk
// does; the controller's own pass costs microseconds per step beside a
// frame's milliseconds (the Physics/ and Pass benchmarks)
struct Robot {
  static constexpr int STEP_MS = ROBOT_STEP_MS;
  static constexpr const auto &MOTORS = ROBOT_MOTOR_NAMES;
  // the tripods: r0, r2 and l1 against r1, l0 and l2 (by leg index 0..5)
  static constexpr double TRIPOD[6] = {0.0, 0.5, 0.0, 0.5, 0.0, 0.5};
  World *world = nullptr;
  int actuators[12] = {};
  std::string error;
  long long simulated_ms = 0;

  Robot() {
    world = world_open(world_file(default_world_path()), error);
    if (!world) return;
    for (int i = 0; i < 12; ++i) actuators[i] = world_actuator(world, MOTORS[i]);
  }
  ~Robot() {
    if (world) world_close(world);
  }
  Robot(const Robot &) = delete;
  Robot &operator=(const Robot &) = delete;

  // one 16 ms step of physics, then the next set-points
  bool step() {
    if (!world_step(world, STEP_MS, error)) return false;
    simulated_ms += STEP_MS;
    const double t = static_cast<double>(simulated_ms) / 1000.0;
    for (int leg = 0; leg < 6; ++leg) {
      const double phase = 2.0 * PI * (t + TRIPOD[leg]);
      if (actuators[leg] >= 0) world_set_target(world, actuators[leg], 0.3 * std::sin(phase));
      if (actuators[6 + leg] >= 0)
        world_set_target(world, actuators[6 + leg], std::cos(phase) > 0 ? -0.015 : 0.015);
    }
    return true;
  }
};

// a video file in a folder of its own, removed afterwards
struct VideoFile {
  std::filesystem::path folder;
  std::filesystem::path path;
  VideoFile() {
    char pattern[] = "/tmp/hexapod_bench_render_XXXXXX";
    folder = mkdtemp(pattern);
    path = folder / "video.mp4";
  }
  ~VideoFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  VideoFile(const VideoFile &) = delete;
  VideoFile &operator=(const VideoFile &) = delete;
};

// time per frame: two steps of physics and control between frames (not
// timed), then the frame; to_ffmpeg: through the pipe to ffmpeg, else
// rendered and read back only
void frames(benchmark::State &state, const VideoQuality &quality, bool to_ffmpeg) {
  Robot robot;
  if (!robot.world) {
    state.SkipWithError(("cannot open the default world: " + robot.error).c_str());
    return;
  }
  const VideoFile file;
  std::string error;
  OwnPartialFile claimed;
  if ((to_ffmpeg && !video_claim(file.path, claimed, error)) ||
      !video_open(robot.world, to_ffmpeg ? &claimed : nullptr, static_cast<int>(state.range(0)),
                  static_cast<int>(state.range(1)), error, quality)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!robot.step() || !robot.step()) {
      state.SkipWithError(("the world went unstable: " + robot.error).c_str());
      break;
    }
    const auto t0 = Clock::now();
    video_after_step(robot.world, robot.simulated_ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  video_close();
}

// the recording's settings, captioned as a run's frames are; then what
// shadows and 4x multisampling would add
VideoQuality recorded() {
  VideoQuality quality;
  quality.caption = "phase lag 60 deg";
  return quality;
}
void BM_Frame(benchmark::State &state) { frames(state, recorded(), false); }
VideoQuality with(bool shadows, int multisamples) {
  VideoQuality quality = recorded();
  quality.shadows = shadows;
  quality.multisamples = multisamples;
  return quality;
}
void BM_FrameShadows(benchmark::State &state) { frames(state, with(true, 0), false); }
void BM_FrameMultisampling(benchmark::State &state) { frames(state, with(false, 4), false); }
void BM_FrameToFfmpeg(benchmark::State &state) { frames(state, recorded(), true); }

// a whole recorded run from a fresh world to a closed video file:
// rendered seconds per wall second (1 or more: at least real time)
void BM_RecordedRun(benchmark::State &state) {
  const long long steps = state.range(2);
  for (auto _ : state) {
    Robot robot;
    if (!robot.world) {
      state.SkipWithError(("cannot open the default world: " + robot.error).c_str());
      return;
    }
    const VideoFile file;
    std::string error;
    OwnPartialFile claimed;
    if (!video_claim(file.path, claimed, error) ||
        !video_open(robot.world, &claimed, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    error, recorded())) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (long long i = 0; i < steps; ++i) {
      if (!robot.step()) {
        state.SkipWithError(("the world went unstable: " + robot.error).c_str());
        break;
      }
      video_after_step(robot.world, robot.simulated_ms);
    }
    video_close();
    if (!std::filesystem::exists(file.path)) state.SkipWithError("the video was not written");
  }
  state.counters["rendered_s_per_s"] = benchmark::Counter(
      static_cast<double>(steps * Robot::STEP_MS) / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// only in a build with a physics engine and a renderer
const bool registered = [] {
  if (!engine_has_physics()) return false;
  using Function = void (*)(benchmark::State &);
  const struct {
    const char *name;
    Function function;
  } FRAMES[] = {{"Render/frame", BM_Frame},
                {"Render/frame_with_shadows", BM_FrameShadows},
                {"Render/frame_with_multisampling", BM_FrameMultisampling},
                {"Render/frame_to_ffmpeg", BM_FrameToFfmpeg}};
  for (const auto &f : FRAMES) {
    auto *b = benchmark::RegisterBenchmark(f.name, f.function)->UseManualTime()->Unit(benchmark::kMillisecond);
    b->ArgNames({"w", "h"})->Args({960, 540});
    if (f.function == BM_Frame) b->Args({640, 480})->Args({1280, 720});
  }
  // 312 steps: 5 s of simulated time, 157 frames
  benchmark::RegisterBenchmark("Render/recorded_run", BM_RecordedRun)
      ->ArgNames({"w", "h", "steps"})
      ->Args({960, 540, 312})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
