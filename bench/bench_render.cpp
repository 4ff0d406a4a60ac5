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
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/pass.h"
#include "sim/physics.h"
#include "sim/video.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Robot {
  PhysicsWorld *world = nullptr;
  int actuators[MOTOR_COUNT] = {};
  bench::OursPass pass{120.0};
  std::string error;
  long long simulated_ms = 0;

  Robot() {
    world = physics_open(physics_default_model(), error);
    if (!world) return;
    for (int i = 0; i < MOTOR_COUNT; ++i) actuators[i] = physics_actuator(world, MOTOR_NAMES[i]);
  }
  ~Robot() {
    if (world) physics_close(world);
  }
  Robot(const Robot &) = delete;
  Robot &operator=(const Robot &) = delete;

  // one 16 ms step of physics and control, as the stand-in and controller run it
  bool step() {
    if (!physics_step(world, CONTROL_STEP_MS, error)) return false;
    simulated_ms += CONTROL_STEP_MS;
    double xyz[3];
    physics_gps(world, xyz);
    pass.run(xyz);
    if (pass.t > WARM_UP_TIME)
      for (int m = 0; m < MOTOR_COUNT; ++m)
        if (actuators[m] >= 0) physics_set_target(world, actuators[m], pass.set_points[m]);
    return true;
  }
};

std::string size_text(const benchmark::State &state) {
  return std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
}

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
  const bench::QuietStdout quiet;
  Robot robot;
  if (!robot.world) {
    state.SkipWithError(("cannot open the default world: " + robot.error).c_str());
    return;
  }
  const VideoFile file;
  std::string error;
  const std::string size = size_text(state);
  if (!video_open(robot.world, to_ffmpeg ? file.path.c_str() : nullptr, size.c_str(), error,
                  quality)) {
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

// the recording's settings; then what shadows and 4x multisampling would add
void BM_Frame(benchmark::State &state) { frames(state, {}, false); }
void BM_FrameShadows(benchmark::State &state) { frames(state, {true, 0}, false); }
void BM_FrameMultisampling(benchmark::State &state) { frames(state, {false, 4}, false); }
void BM_FrameToFfmpeg(benchmark::State &state) { frames(state, {}, true); }

// a whole recorded run from a fresh world to a closed video file:
// rendered seconds per wall second (1 or more: at least real time)
void BM_RecordedRun(benchmark::State &state) {
  const bench::QuietStdout quiet;
  const long long steps = state.range(2);
  for (auto _ : state) {
    Robot robot;
    if (!robot.world) {
      state.SkipWithError(("cannot open the default world: " + robot.error).c_str());
      return;
    }
    const VideoFile file;
    std::string error;
    const std::string size = size_text(state);
    if (!video_open(robot.world, file.path.c_str(), size.c_str(), error)) {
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
      static_cast<double>(steps) * bench::CONTROL_PERIOD_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

// only in a build with a physics engine and a renderer
const bool registered = [] {
  if (!physics_available()) return false;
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
