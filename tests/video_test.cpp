// The stand-in's offscreen video, end to end: what ffprobe says of a recorded
// run, what its frames show, that recording changes none of the run's bytes,
// and the settings and failures it refuses or reports. Skipped where the
// machine cannot record (no ffmpeg, ffprobe or EGL).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "tests/run_controller.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

constexpr const char *WORLD = HEXAPOD_SOURCE_DIR "/sim/worlds/hexapod.xml";
// 12 s: the 10 s warm-up, then 2 s of walking
constexpr long PASSES = 750;
constexpr int WIDTH = 960, HEIGHT = 540;
// the overlay's text line at the top of every frame, left out of comparisons
constexpr int OVERLAY_ROWS = 60;

// standard output of a program (argv[0] looked up in PATH), "" when it fails
std::string capture(const std::vector<std::string> &args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[65536];
  ssize_t n;
  while (spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "";
  return out;
}

// the lines of a text, without their line ends
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool on_path(const char *program) {
  return capture({"sh", "-c", std::string("command -v ") + program}) != "";
}

// ffprobe's key=value lines of the first video stream
std::map<std::string, std::string> probe(const fs::path &video) {
  std::map<std::string, std::string> fields;
  const std::string out =
      capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height,nb_frames,pix_fmt", "-of", "default=nw=1", video});
  for (const std::string &line : lines_of(out)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// frame number n of a video as RGB bytes, top row first
std::string frame(const fs::path &video, int n) {
  return capture({"ffmpeg", "-v", "error", "-i", video, "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
}

struct Rgb {
  int r, g, b;
};
Rgb pixel(const std::string &rgb, int x, int y) {
  const std::size_t i = 3 * (static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x));
  return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
          static_cast<unsigned char>(rgb[i + 2])};
}

// a PATH for the length of a scope (the controller inherits ours)
struct ScopedPath {
  std::string saved;
  explicit ScopedPath(const std::string &path) {
    const char *old = std::getenv("PATH");
    saved = old ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved.c_str(), 1); }
  ScopedPath(const ScopedPath &) = delete;
  ScopedPath &operator=(const ScopedPath &) = delete;
};

// why this machine cannot record, "" when it can
std::string cannot_record() {
  if (!on_path("ffmpeg") || !on_path("ffprobe")) return "ffmpeg or ffprobe is not on PATH";
  const TempDir dir;
  const RunResult r = run_controller(dir.path, {"60"},
                                     {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "0"},
                                      {"HEXAPOD_SIM_VIDEO", (dir / "probe.mp4").string()}});
  return r.exit_status == 0 ? "" : "no recording here: " + r.err;
}

// one recorded 12 s run and the same run without video, shared by the tests
class VideoOfARun : public testing::Test {
 protected:
  static inline std::string skip_reason;
  static inline std::unique_ptr<TempDir> dir;
  static inline RunResult with_video, without_video;

  static void SetUpTestSuite() {
    skip_reason = cannot_record();
    if (!skip_reason.empty()) return;
    dir = std::make_unique<TempDir>();
    fs::create_directory(dir->path / "video");
    fs::create_directory(dir->path / "plain");
    const EnvList env = {{"HEXAPOD_SIM_WORLD", WORLD},
                         {"HEXAPOD_SIM_STEPS", std::to_string(PASSES)},
                         {"HEXAPOD_SIM_LOG", "calls.csv"}};
    EnvList recording = env;
    recording.push_back({"HEXAPOD_SIM_VIDEO", (dir->path / "video" / "walk.mp4").string()});
    with_video = run_controller(dir->path / "video", {"120"}, recording);
    without_video = run_controller(dir->path / "plain", {"120"}, env);
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    ASSERT_EQ(with_video.exit_status, 0) << with_video.err;
  }
  static fs::path video() { return dir->path / "video" / "walk.mp4"; }
};

// the mean brightness (0 to 255, the three channels' mean) of a box of a frame
double brightness(const std::string &rgb, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb p = pixel(rgb, x, y);
      sum += (p.r + p.g + p.b) / 3.0;
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

// the top camera on the rough world: the headlight straight down on top of
// the world's light washed the grey ground out to near white and the torso
// (in the middle of the picture, 0.62 grey) to white. From above, the ground
// is no brighter than the nearest ground of the follow camera's frame.
TEST(VideoCameras, TopViewOfTheRoughWorldIsNotWashedOut) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TempDir dir;
  std::map<std::string, std::string> first;
  for (const char *camera : {"top", "follow"}) {
    const fs::path video = dir / (std::string(camera) + ".mp4");
    const RunResult r = run_controller(dir.path, {"60"},
                                       {{"HEXAPOD_SIM_WORLD", "rough"}, {"HEXAPOD_SIM_STEPS", "2"},
                                        {"HEXAPOD_SIM_VIDEO", video.string()}, {"HEXAPOD_SIM_VIDEO_CAMERA", camera}});
    ASSERT_EQ(r.exit_status, 0) << camera << ": " << r.err;
    first[camera] = frame(video, 0);
    ASSERT_EQ(first[camera].size(), std::size_t{WIDTH} * HEIGHT * 3) << camera;
  }
  const std::string &top = first["top"];
  const double torso = brightness(top, WIDTH / 2 - 40, HEIGHT / 2 - 10, WIDTH / 2 + 40, HEIGHT / 2 + 10);
  EXPECT_LT(torso, 235) << "the torso is white";
  // the ground: the frame's outer quarters left and right, below the overlay
  const double ground = (brightness(top, 0, OVERLAY_ROWS, WIDTH / 4, HEIGHT) +
                         brightness(top, 3 * WIDTH / 4, OVERLAY_ROWS, WIDTH, HEIGHT)) / 2;
  const double near_ground = brightness(first["follow"], 0, 3 * HEIGHT / 4, WIDTH, HEIGHT);
  EXPECT_LT(ground, near_ground) << "top " << ground << ", follow's nearest ground " << near_ground;
}

// the top left corner names the phase lag the controller walks at: the
// first frames of two runs apart only in it (the same start pose) differ
// there (catches a caption the stand-in no longer hands the video)
TEST(VideoCaption, NamesThePhaseLag) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TempDir dir;
  std::map<std::string, std::string> first;
  for (const char *phase : {"60", "120"}) {
    const fs::path video = dir / (std::string(phase) + ".mp4");
    const RunResult r = run_controller(dir.path, {phase},
                                       {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "2"},
                                        {"HEXAPOD_SIM_VIDEO", video.string()}});
    ASSERT_EQ(r.exit_status, 0) << phase << ": " << r.err;
    first[phase] = frame(video, 0);
    ASSERT_EQ(first[phase].size(), std::size_t{WIDTH} * HEIGHT * 3) << phase;
  }
  int differing = 0;
  for (int y = 0; y < OVERLAY_ROWS; ++y)
    for (int x = 0; x < WIDTH / 2; ++x) {
      const Rgb a = pixel(first["60"], x, y), b = pixel(first["120"], x, y);
      differing += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 48;
    }
  EXPECT_GT(differing, 20);
}

// a wrong frame rate, size, codec or pixel format (browsers need yuv420p)
TEST_F(VideoOfARun, FfprobeSeesOneH264FramePerTwoStepsAtTheDefaultSize) {
  auto fields = probe(video());
  EXPECT_EQ(fields["codec_name"], "h264");
  EXPECT_EQ(fields["pix_fmt"], "yuv420p");
  EXPECT_EQ(fields["width"], std::to_string(WIDTH));
  EXPECT_EQ(fields["height"], std::to_string(HEIGHT));
  const long frames = std::strtol(fields["nb_frames"].c_str(), nullptr, 10);
  EXPECT_LE(std::labs(frames - PASSES / 2), 1) << "frames: " << fields["nb_frames"];
  // nothing beside the run's files and the video: the partial file was renamed into place
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(video().parent_path()))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Robot_hexapod.m", "calls.csv", "hexapod.txt", "walk.mp4"}));
  EXPECT_EQ(with_video.err, "");
}

// blank frames, a camera that misses the robot, a robot drawn in one colour,
// frames upside down, or a video that stands still
TEST_F(VideoOfARun, FramesShowBothSidesOfTheRobotAndTheWalk) {
  const std::string first = frame(video(), 0);
  const std::string last = frame(video(), PASSES / 2);
  const std::size_t bytes = std::size_t{WIDTH} * HEIGHT * 3;
  ASSERT_EQ(first.size(), bytes);
  ASSERT_EQ(last.size(), bytes);

  // the orange right legs and green left legs, in the middle half of the picture
  int orange = 0, green = 0, differing = 0, below_overlay = 0;
  for (int y = HEIGHT / 4; y < 3 * HEIGHT / 4; ++y)
    for (int x = WIDTH / 4; x < 3 * WIDTH / 4; ++x) {
      const Rgb p = pixel(first, x, y);
      if (p.r > 180 && p.g > 60 && p.g < 160 && p.b < 90) ++orange;
      if (p.g > 110 && p.r < 110 && p.b < 130 && p.g > p.r + 50) ++green;
    }
  EXPECT_GT(orange, 500);
  EXPECT_GT(green, 200);

  // the ground below the robot is not one colour, and it has moved
  std::map<int, int> shades;
  for (int y = OVERLAY_ROWS; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      const Rgb a = pixel(first, x, y), b = pixel(last, x, y);
      shades[(a.r / 32) * 64 + (a.g / 32) * 8 + a.b / 32] += 1;
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 48) ++differing;
      ++below_overlay;
    }
  EXPECT_GE(shades.size(), 8u);
  EXPECT_GT(differing, below_overlay / 20) << "pixels changed: " << differing;

  // the pale sky is in the top right corner, the ground at the bottom (rows not flipped)
  const Rgb top = pixel(first, WIDTH - 20, 4), bottom = pixel(first, WIDTH - 20, HEIGHT - 4);
  EXPECT_GT(top.b, 180);
  EXPECT_GT(top.b + top.g + top.r, bottom.b + bottom.g + bottom.r + 150);
}

// rendering that writes the simulation state, or changes its arithmetic
TEST_F(VideoOfARun, RecordingChangesNoByteOfTheRun) {
  ASSERT_EQ(without_video.exit_status, 0) << without_video.err;
  EXPECT_EQ(with_video.out, without_video.out);
  for (const char *name : {"Robot_hexapod.m", "hexapod.txt", "calls.csv"})
    EXPECT_EQ(read_file(dir->path / "video" / name), read_file(dir->path / "plain" / name)) << name;
}

// --- refusals, before the run starts ------------------------------------------

struct Refusal {
  const char *name;
  EnvList env;          // on top of the default world and a video in the run's folder
  const char *path;     // PATH for the run, nullptr: ours
  const char *message;  // part of the one [sim] line
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class VideoRefusal : public testing::TestWithParam<Refusal> {};

// a run that starts without its video, or a refusal that is not one clear line
TEST_P(VideoRefusal, OneLineExitTwoAndNothingWritten) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const Refusal &c = GetParam();
  const TempDir dir;
  EnvList env = {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "50"},
                 {"HEXAPOD_SIM_VIDEO", (dir / "walk.mp4").string()}};
  // a case's setting replaces the default one (the first of two is the one read)
  for (const auto &[name, value] : c.env) {
    auto same = std::find_if(env.begin(), env.end(), [&](const auto &e) { return e.first == name; });
    if (same != env.end())
      same->second = value;
    else
      env.emplace_back(name, value);
  }
  RunResult r;
  {
    std::unique_ptr<ScopedPath> path;
    if (c.path) path = std::make_unique<ScopedPath>(c.path);
    r = run_controller(dir.path, {"60"}, env);
  }
  EXPECT_EQ(r.exit_status, 2);
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind("[sim] ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path)) << "the refused run left files";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoRefusal,
    testing::Values(
        Refusal{"no_ffmpeg", {}, "/nonexistent", "no ffmpeg program on PATH"},
        Refusal{"world_none", {{"HEXAPOD_SIM_WORLD", "none"}}, nullptr, "no world to film"},
        Refusal{"odd_size", {{"HEXAPOD_SIM_VIDEO_SIZE", "961x540"}}, nullptr, "even numbers"},
        Refusal{"size_not_wxh", {{"HEXAPOD_SIM_VIDEO_SIZE", "960*540"}}, nullptr, "WIDTHxHEIGHT"},
        Refusal{"size_too_large", {{"HEXAPOD_SIM_VIDEO_SIZE", "8192x540"}}, nullptr, "to 4096"},
        // glvnd then finds no EGL driver
        Refusal{"no_egl", {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}}, nullptr,
                "no EGL context"},
        // a name that could be the run's own trace script, summary or log
        Refusal{"not_mp4", {{"HEXAPOD_SIM_VIDEO", "Robot_hexapod.m"}}, nullptr, "ending in .mp4"},
        Refusal{"folder_missing", {{"HEXAPOD_SIM_VIDEO", "/nonexistent/walk.mp4"}}, nullptr,
                "cannot record /nonexistent/walk.mp4"}),
    [](const testing::TestParamInfo<Refusal> &p) { return std::string(p.param.name); });

// an encoder that fails mid-run: a silent failure, a half-written file left at
// the path, or a run harmed by it (killed by SIGPIPE, another exit status)
TEST(VideoFailure, FfmpegFailingMidRunIsOneLineAndTheRunEndsInOrder) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TempDir dir;
  fs::create_directory(dir / "bin");
  fs::create_directory(dir / "run");
  // reads three frames, then gives up
  write_file(dir / "bin" / "ffmpeg",
             "#!/bin/sh\nhead -c 4000000 > /dev/null\necho 'No space left on device' >&2\nexit 1\n");
  fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  RunResult r;
  {
    const ScopedPath path((dir / "bin").string() + ":" + std::getenv("PATH"));
    r = run_controller(dir / "run", {"60"},
                       {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "100"},
                        {"HEXAPOD_SIM_VIDEO", (dir / "run" / "walk.mp4").string()}});
  }
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find("[sim] video " + (dir / "run" / "walk.mp4").string() +
                          " not written: ffmpeg exited with status 1: No space left on device"),
            std::string::npos)
      << lines[0];
  // the run's own files, and nothing of the video
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir / "run")) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Robot_hexapod.m", "hexapod.txt"}));
  EXPECT_NE(read_file(dir / "run" / "Robot_hexapod.m"), "");
}

// an encoder that stops taking frames: at the start (it stops itself), in
// the middle (it reads three frames, then stops), or in the middle with a
// SIGTERM once it has stopped reading. The encoder says when it stops in the
// file STALL_MARK names, and the times are taken from then: a time after the
// start would, on a loaded machine, come while it still reads, or count the
// seconds a slow start took. Catches a run blocked on the pipe forever (here:
// past the test's 15 s), and a SIGTERM that leaves an empty trace script.
struct Stall {
  const char *name;
  const char *encoder;  // the fake ffmpeg's shell commands
  int term_after_ms;    // after the encoder's stall mark; 0: no signal
  int exit_status;
  const char *line;  // the one [sim] line of the video, after the path
};

void PrintTo(const Stall &c, std::ostream *os) { *os << c.name; }

class StalledEncoder : public testing::TestWithParam<Stall> {};

TEST_P(StalledEncoder, RunEndsInOrderWithinBoundedTime) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const Stall &c = GetParam();
  const TempDir dir;
  fs::create_directory(dir / "bin");
  fs::create_directory(dir / "run");
  write_file(dir / "bin" / "ffmpeg", std::string("#!/bin/sh\n") + c.encoder + "\n");
  fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool termed = false;
  long long stalled_at = -1, termed_at = 0;
  RunOptions options;
  options.watch_ms = 10;
  options.watch = [&](pid_t pid) {
    if (stalled_at < 0 && fs::exists(dir / "stalled")) stalled_at = elapsed_ms();
    if (c.term_after_ms > 0 && stalled_at >= 0 && !termed && elapsed_ms() >= stalled_at + c.term_after_ms) {
      kill(pid, SIGTERM);
      termed = true;
      termed_at = elapsed_ms();
    }
    if (elapsed_ms() < 15000) return true;
    kill(pid, SIGKILL);
    return false;
  };
  RunResult r;
  {
    const ScopedPath path((dir / "bin").string() + ":" + std::getenv("PATH"));
    r = run_controller_with(dir / "run", {"60"},
                            {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "500"},
                             {"HEXAPOD_SIM_VIDEO", "walk.mp4"}, {"STALL_MARK", (dir / "stalled").string()}},
                            options);
  }
  const auto took = elapsed_ms();
  ASSERT_EQ(r.exit_status, c.exit_status) << r.err;
  ASSERT_GE(stalled_at, 0) << "the encoder never stopped reading: " << r.err;
  if (c.term_after_ms > 0) {
    ASSERT_TRUE(termed) << r.err;
    EXPECT_LT(took - termed_at, 1000) << r.err;
  } else {
    EXPECT_LT(took - stalled_at, VIDEO_STALL_MS + 3000) << r.err;
  }
  const auto lines = lines_of(r.err);
  ASSERT_GE(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0], std::string(c.exit_status == 2 ? "[sim] cannot record walk.mp4: " : "[sim] video walk.mp4 not written: ") +
                          c.line);
  if (c.exit_status == 0) {
    const std::string script = read_file(dir / "run" / "Robot_hexapod.m");
    EXPECT_NE(script.find("ylabel('RR and RR_l');"), std::string::npos) << "no footer";
    EXPECT_EQ(files_in(dir / "run"), (std::set<std::string>{"Robot_hexapod.m", "hexapod.txt"}));
  } else {
    EXPECT_TRUE(fs::is_empty(dir / "run"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledEncoder,
    testing::Values(Stall{"stopped_at_start", ": > \"$STALL_MARK\"; kill -STOP $$", 0, 2, "ffmpeg took no frame for 3 s"},
                    Stall{"stopped_mid_run", "head -c 4000000 > /dev/null; : > \"$STALL_MARK\"; kill -STOP $$", 0, 0,
                          "ffmpeg took no frame for 3 s"},
                    Stall{"not_reading_then_sigterm", "head -c 4000000 > /dev/null; : > \"$STALL_MARK\"; sleep 60", 200, 0,
                          "stopped by signal while ffmpeg was not taking frames"}),
    [](const testing::TestParamInfo<Stall> &p) { return std::string(p.param.name); });

// a process number no process has: a child's, once it has ended
pid_t ended_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// the partial file: a link planted at the name an earlier version used
// (FILE.PID.partial, the PID known before the run) had its target
// overwritten; partial files killed runs left stayed forever, of this
// version's names and of the earlier version's, while one a live run holds
// (locked, or of the earlier name with its PID alive) must stay, and so must
// a link and another user's file
TEST(VideoFailure, PartialFileIsNeverAPlantedLinkAndStaleOnesGo) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TempDir dir;
  fs::create_directory(dir / "run");
  write_file(dir / "precious.txt", "not a video\n");
  const fs::path run = dir / "run";
  const std::string ended = "walk.mp4." + std::to_string(ended_pid()) + ".partial";
  const std::string other_ended = "walk.mp4." + std::to_string(ended_pid()) + ".partial";
  const std::string living = "walk.mp4." + std::to_string(getpid()) + ".partial";
  write_file(run / "walk.mp4.a1b2c3.partial", "left by a run killed by SIGKILL");
  write_file(run / ended, "left by an earlier version's run killed by SIGKILL");
  write_file(run / "walk.mp4.d4e5f6.partial", "held by a live run");
  write_file(run / living, "an earlier version's live run");
  fs::create_symlink("../precious.txt", run / "walk.mp4.e7f8a9.partial");
  fs::create_symlink("../precious.txt", run / other_ended);
  std::set<std::string> kept = {"Robot_hexapod.m", "hexapod.txt", "walk.mp4", "walk.mp4.d4e5f6.partial", living,
                                "walk.mp4.e7f8a9.partial", other_ended};
  // as root, an ended run's partial file of another user's
  const std::string foreign = "walk.mp4.f0e1d2.partial";
  if (geteuid() == 0) {
    write_file(run / foreign, "another user's");
    ASSERT_EQ(chown((run / foreign).c_str(), 65534, 65534), 0);
    kept.insert(foreign);
  }
  const int held = open((run / "walk.mp4.d4e5f6.partial").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunOptions options;
  // the shell plants the link under its own pid, which exec gives the controller
  options.wrapper = {"sh", "-c", "ln -s ../precious.txt walk.mp4.$$.partial && exec \"$0\" \"$@\""};
  const RunResult r = run_controller_with(run, {"60"},
                                          {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "20"},
                                           {"HEXAPOD_SIM_VIDEO", "walk.mp4"}},
                                          options);
  close(held);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "precious.txt"), "not a video\n");
  EXPECT_EQ(probe(run / "walk.mp4")["codec_name"], "h264");
  std::set<std::string> left = files_in(run);
  // and the link at the controller's own pid
  int own_link = 0;
  for (auto it = left.begin(); it != left.end();)
    it = fs::is_symlink(run / *it) && !kept.count(*it) ? (++own_link, left.erase(it)) : std::next(it);
  EXPECT_EQ(own_link, 1);
  EXPECT_EQ(left, kept);
}

// what is at the video's path before the run: a video renamed over a file
// of notes destroyed it; only an MP4 (or an empty file) is replaced
TEST(VideoFailure, OnlyAnMp4IsReplaced) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  for (const bool mp4 : {false, true}) {
    SCOPED_TRACE(mp4 ? "an MP4" : "notes");
    const TempDir dir;
    const std::string before = mp4 ? std::string("\0\0\0\x20" "ftypisom", 12) : "my notes\n";
    write_file(dir / "walk.mp4", before);
    const RunResult r = run_controller(
        dir.path, {"60"},
        {{"HEXAPOD_SIM_WORLD", WORLD}, {"HEXAPOD_SIM_STEPS", "4"}, {"HEXAPOD_SIM_VIDEO", "walk.mp4"}});
    if (mp4) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(probe(dir / "walk.mp4")["codec_name"], "h264");
    } else {
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.err, "[sim] cannot record walk.mp4: holds something other than a video; choose another file\n");
      EXPECT_EQ(read_file(dir / "walk.mp4"), before);
    }
  }
}

// a process that ends by exit() in the middle of a run (the integrator's
// fault exit) without wb_robot_cleanup: losing the video, or leaving the
// partial file behind
TEST(VideoFailure, ExitWithoutCleanupStillFinishesTheVideo) {
  const std::string reason = cannot_record();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const TempDir dir;
  const fs::path video = dir / "walk.mp4";
  EXPECT_EXIT(
      {
        std::string error;
        World *world = world_open(world_file(WORLD), error);
        OwnPartialFile claimed;
        if (!world || !own_file_claim_partial(video, VIDEO_FILE, claimed, error) ||
            !video_open(world, &claimed, 320, 240, error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          std::_Exit(3);
        }
        for (long long ms = 16; ms <= 320; ms += 16) {
          world_step(world, 16, error);
          video_after_step(world, ms);
        }
        std::exit(1);
      },
      testing::ExitedWithCode(1), "");
  auto fields = probe(video);
  EXPECT_EQ(fields["width"], "320");
  EXPECT_EQ(fields["nb_frames"], "11");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

}  // namespace
