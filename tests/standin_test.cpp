// End-to-end tests of the stand-in simulator's own promises: a stop signal
// ends even a run blocked on I/O, a device exists only when the world has it,
// the call log never replaces the controller's files, and every setting is
// read one way, unknown ones refused, before the controller writes anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/robot_api.h"
#include "sim/engine.h"
#include "sim/robot.h"
#include "sim/video_file.h"
#include "sim/world_files.h"
#include "tests/run_controller.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// runs until something ends it; the GPS moves, so the console prints a
// speed line every 101 passes after the warm-up
const EnvList ENDLESS = {{"HEXAPOD_SIM_STEPS", "100000000"}, {"HEXAPOD_SIM_GPS_VELOCITY", "0.3,0,0.4"}};
constexpr const char *TRACE_LAST_LINE = "ylabel('RR and RR_l');";
constexpr const char *STOPPED = "[sim] stopped by signal: ending the run\n";

std::string wchan(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string text;
  std::getline(in, text);
  return text;
}

std::string last_line(const std::string &text) {
  const auto lines = text_lines(text);
  return lines.empty() ? "" : lines.back();
}

// --- stop signals -------------------------------------------------------------

struct StopCase {
  const char *name;
  int signal;
};
// a short ctest name: the case, not a byte dump
void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }

class StopSignal : public testing::TestWithParam<StopCase> {};

// a stop signal ends a running walk in order: status 0, the trace script's
// footer (catches SIGHUP killing the run, or a handler that stops the loop
// without the orderly end)
TEST_P(StopSignal, EndsAnUnblockedRunInOrder) {
  TempDir dir;
  RunOptions options;
  // signal once the loop has written rows, so the handlers are in place
  options.watch = [&](pid_t pid) {
    std::error_code ec;
    if (fs::file_size(dir / "Robot_hexapod.m", ec) < 4096 || ec) return true;
    kill(pid, GetParam().signal);
    return false;
  };
  const RunResult r = run_controller_with(dir.path, {"60"}, ENDLESS, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, STOPPED);
  EXPECT_EQ(last_line(read_file(dir / "Robot_hexapod.m")), TRACE_LAST_LINE);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(StopCase{"term", SIGTERM}, StopCase{"int", SIGINT},
                                         StopCase{"hup", SIGHUP}),
                         [](const testing::TestParamInfo<StopCase> &c) { return std::string(c.param.name); });

// The controller started in folder with env, its standard output stdout_fd;
// the test waits until the kernel shows it blocked in a call whose wait
// channel contains blocked_in, sends the signal, and times the end. A run
// that has not ended 3 s after the signal is killed, so a fault fails the
// test instead of hanging it.
struct BlockedEnd {
  bool blocked = false;   // the controller was seen blocked
  int exit_status = -1;   // exit code, or 128 + signal number
  double seconds = -1.0;  // from the signal to the end
  std::string err;
};

BlockedEnd end_blocked_run(const fs::path &folder, const EnvList &env, int stdout_fd,
                           const std::string &blocked_in, int signal) {
  BlockedEnd end;
  const std::string err_path = (folder / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    for (char **e = environ; *e != nullptr;) {
      if (std::strncmp(*e, "HEXAPOD_SIM_", 12) == 0) {
        const std::string name(*e, std::strchr(*e, '='));
        unsetenv(name.c_str());
      } else {
        ++e;
      }
    }
    setenv("HEXAPOD_SIM_WORLD", "none", 1);
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(stdout_fd, 1);
    dup2(err, 2);
    execl(HEXAPOD_CONTROLLER_PATH, HEXAPOD_CONTROLLER_PATH, "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < give_up && !end.blocked) {
    end.blocked = wchan(pid).find(blocked_in) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // let the call settle into its wait, then signal
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, signal);
  const auto signalled = Clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - signalled > std::chrono::seconds(3)) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end.seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  end.err = read_file(err_path);
  return end;
}

struct BlockedCase {
  const char *name;
  bool summary_fifo;  // else standard output is a full pipe
  int signal;
};
// a short ctest name: the case, not a byte dump
void PrintTo(const BlockedCase &c, std::ostream *out) { *out << c.name; }

class StopSignalBlocked : public testing::TestWithParam<BlockedCase> {};

// the first SIGTERM or SIGINT ends a run blocked in an open or a write within
// 1 s, the controller itself ending it (catches handlers that restart the
// blocked call, which then waits for a reader forever)
TEST_P(StopSignalBlocked, EndsWithinOneSecond) {
  const BlockedCase &c = GetParam();
  TempDir dir;
  BlockedEnd end;
  if (c.summary_fifo) {
    // nobody opens the summary's other end: the controller's open waits
    ASSERT_EQ(mkfifo((dir / "hexapod.txt").c_str(), 0600), 0);
    const int null = open("/dev/null", O_WRONLY);
    end = end_blocked_run(dir.path, ENDLESS, null, "wait_for_partner", c.signal);
    close(null);
  } else {
    // nobody reads standard output: the controller's write waits once the
    // pipe (a page here) is full
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    end = end_blocked_run(dir.path, ENDLESS, out[1], "pipe_write", c.signal);
    close(out[0]);
    close(out[1]);
  }
  std::printf("[blocked] %s: ended %.3f s after the signal, status %d\n", c.name, end.seconds, end.exit_status);
  EXPECT_TRUE(end.blocked) << "the controller was never seen blocked";
  EXPECT_LT(end.seconds, 1.0) << end.err;
  EXPECT_LT(end.exit_status, 128) << "not ended by the controller: " << end.err;
  if (c.summary_fifo) EXPECT_NE(end.err.find("hexapod.txt"), std::string::npos) << end.err;
  else EXPECT_NE(end.err.find(STOPPED), std::string::npos) << end.err;
}

INSTANTIATE_TEST_SUITE_P(
    Blocked, StopSignalBlocked,
    testing::Values(BlockedCase{"summary_fifo_term", true, SIGTERM}, BlockedCase{"summary_fifo_int", true, SIGINT},
                    BlockedCase{"stdout_pipe_term", false, SIGTERM}, BlockedCase{"stdout_pipe_int", false, SIGINT}),
    [](const testing::TestParamInfo<BlockedCase> &c) { return std::string(c.param.name); });

// sleeps a while; a signal cuts it short
void pause_briefly() { usleep(100000); }

// a run that goes on 1 s after the stop signal, retrying whatever was
// interrupted, is ended by that signal with one [sim] line (catches a stop
// that relies on the controller's goodwill)
TEST(StopSignalDeathTest, RunGoingOnOneSecondAfterTheSignalIsEndedByIt) {
  const auto start = Clock::now();
  EXPECT_EXIT(
      {
        setenv("HEXAPOD_SIM_WORLD", "none", 1);
        wb_robot_init();
        raise(SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) pause_briefly();
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "\\[sim\\] the run did not end within 1 s of the stop signal");
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);
}

// --- devices -----------------------------------------------------------------

// a one-joint world whose actuator and sites are not the robot's
std::string foreign_world(bool gps_site) {
  return std::string(R"(<mujoco>
  <option timestep="0.004"/>
  <worldbody>
    <body name="arm" pos="0 0 0.3">
      <joint name="turn" type="hinge" axis="0 0 1"/>
      <geom type="capsule" fromto="0 0 0 0.2 0 0" size="0.01" mass="0.1"/>)") +
         (gps_site ? R"(<site name="gps"/>)" : R"(<site name="tip"/>)") + R"(
    </body>
  </worldbody>
  <actuator><position name="turn_motor" joint="turn" kp="10"/></actuator>
</mujoco>)";
}

// a world without the robot's motors: every motor lookup returns 0 and the
// controller says so; the GPS only where the world has a gps site (catches
// tags handed out for devices the model lacks)
TEST(WorldDevices, OnlyDevicesTheModelHasAreFound) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  const auto &motors = ROBOT_MOTOR_NAMES;
  for (const bool gps : {true, false}) {
    SCOPED_TRACE(gps ? "with a gps site" : "without a gps site");
    TempDir dir;
    write_file(dir / "world.xml", foreign_world(gps));
    const RunResult r = run_controller(
        dir.path, {"60"}, {{"HEXAPOD_SIM_WORLD", (dir / "world.xml").string()}, {"HEXAPOD_SIM_STEPS", "0"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const char *motor : motors)
      EXPECT_NE(r.out.find(std::string("could not find motor: ") + motor + "\n"), std::string::npos) << motor;
    EXPECT_EQ(r.out.find("could not find gps: gps\n") != std::string::npos, !gps) << r.out;
  }
}

// --- the call log ------------------------------------------------------------

constexpr const char *EARLIER_SUMMARY = "a summary of earlier runs\n";

struct LogCase {
  const char *name;
  const char *robot;
  // makes the folder's files; returns the HEXAPOD_SIM_LOG value
  std::function<std::string(const fs::path &)> setup;
  bool refused;
  // the setting given the path; `also`, when set, is given the same path
  const char *setting = "HEXAPOD_SIM_LOG";
  const char *also = nullptr;
};
// a short ctest name: the case, not a byte dump
void PrintTo(const LogCase &c, std::ostream *out) { *out << c.name; }

class CallLog : public testing::TestWithParam<LogCase> {};

// a call log or state log that would land on this run's trace script or run
// summary, or on the other log, is refused with status 2 before anything is
// written; any other path is a log (catches a log that replaces the summary
// of earlier runs with a CSV, or a state log checked less than the call log)
TEST_P(CallLog, OnTheRunsFilesIsRefused) {
  const LogCase &c = GetParam();
  TempDir dir;
  const std::string log = c.setup(dir.path);
  EnvList env = {{"HEXAPOD_SIM_STEPS", "0"}, {"HEXAPOD_SIM_ROBOT", c.robot}, {c.setting, log}};
  if (c.also) env.emplace_back(c.also, log);
  // the physics world, where a state log and a video are kept
  if (engine_has_physics()) env.emplace_back("HEXAPOD_SIM_WORLD", "flat");
  const RunResult r = run_controller(dir.path, {"60"}, env);
  if (!c.refused) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir / log).rfind("pass,call,device,value\n", 0), 0u);
    return;
  }
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err.rfind(std::string("[sim] ") + c.setting + "=", 0), 0u) << r.err;
  EXPECT_EQ(text_lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out, "");
  for (const auto &entry : fs::directory_iterator(dir.path)) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(file.rfind("Robot_", 0), std::string::npos) << "a trace script was made: " << file;
    if (fs::is_regular_file(entry.path()) && file.ends_with(".txt")) {
      EXPECT_EQ(read_file(entry.path()), EARLIER_SUMMARY) << file;
    }
  }
}

std::string earlier_summary(const fs::path &dir, const char *name) {
  write_file(dir / name, EARLIER_SUMMARY);
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallLog,
    testing::Values(
        LogCase{"summary", "hexapod", [](const fs::path &d) { return earlier_summary(d, "hexapod.txt"); }, true},
        LogCase{"summary_absolute", "hexapod",
                [](const fs::path &d) { return (d / earlier_summary(d, "hexapod.txt")).string(); }, true},
        LogCase{"trace_not_yet_made", "hexapod",
                [](const fs::path &d) {
                  fs::create_directory(d / "sub");
                  return std::string("./sub/../Robot_hexapod.m");
                },
                true},
        LogCase{"summary_by_symlink", "hexapod",
                [](const fs::path &d) {
                  fs::create_symlink(earlier_summary(d, "hexapod.txt"), d / "calls.csv");
                  return std::string("calls.csv");
                },
                true},
        LogCase{"summary_by_hard_link", "hexapod",
                [](const fs::path &d) {
                  fs::create_hard_link(d / earlier_summary(d, "hexapod.txt"), d / "calls.csv");
                  return std::string("calls.csv");
                },
                true},
        LogCase{"dangling_link", "hexapod",
                [](const fs::path &d) {
                  fs::create_symlink("hexapod.txt", d / "calls.csv");
                  return std::string("calls.csv");
                },
                true},
        LogCase{"robot_separators", "a/b\\c",
                [](const fs::path &d) { return earlier_summary(d, "a_b_c.txt"); }, true},
        LogCase{"other_folder", "hexapod",
                [](const fs::path &d) {
                  fs::create_directory(d / "logs");
                  return std::string("logs/hexapod.txt");
                },
                false},
        LogCase{"state_on_summary", "hexapod", [](const fs::path &d) { return earlier_summary(d, "hexapod.txt"); },
                true, "HEXAPOD_SIM_STATE"},
        LogCase{"state_on_trace", "hexapod", [](const fs::path &) { return std::string("Robot_hexapod.m"); }, true,
                "HEXAPOD_SIM_STATE"},
        LogCase{"state_on_summary_by_symlink", "hexapod",
                [](const fs::path &d) {
                  fs::create_symlink(earlier_summary(d, "hexapod.txt"), d / "state.csv");
                  return std::string("state.csv");
                },
                true, "HEXAPOD_SIM_STATE"},
        LogCase{"state_on_call_log", "hexapod", [](const fs::path &) { return std::string("logs.csv"); }, true,
                "HEXAPOD_SIM_STATE", "HEXAPOD_SIM_LOG"},
        LogCase{"video_on_summary_by_symlink", "hexapod",
                [](const fs::path &d) {
                  fs::create_symlink(earlier_summary(d, "hexapod.txt"), d / "walk.mp4");
                  return std::string("walk.mp4");
                },
                true, "HEXAPOD_SIM_VIDEO"},
        LogCase{"video_on_state_log", "hexapod", [](const fs::path &) { return std::string("run.mp4"); }, true,
                "HEXAPOD_SIM_VIDEO", "HEXAPOD_SIM_STATE"}),
    [](const testing::TestParamInfo<LogCase> &c) { return std::string(c.param.name); });

// a call log whose writes start failing mid-run (a FIFO whose reader leaves
// after the header) is one [sim] line at the end; the controller's files and
// status are untouched (catches unchecked writes and an unchecked close)
TEST(CallLog, FailedWriteIsReportedAtTheEnd) {
  TempDir dir;
  const fs::path fifo = dir / "calls.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string header;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') header += ch;
    ::close(fd);
  });
  const RunResult r = run_controller(dir.path, {"60"},
                                     {{"HEXAPOD_SIM_STEPS", "2000"}, {"HEXAPOD_SIM_LOG", fifo.string()}});
  reader.join();
  EXPECT_EQ(header, "pass,call,device,value");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "[sim] cannot write call log " + fifo.string() + ": Broken pipe\n");
  EXPECT_NE(read_file(dir / "Robot_hexapod.m").find(TRACE_LAST_LINE), std::string::npos);
}

// --- the stand-in's own files: held by another run, or of another kind ---------

constexpr const char *FOOTER = "ylabel('RR and RR_l');";

struct HeldCase {
  const char *name;
  EnvList first;         // the running run's settings (in folder a)
  const char *file;      // its file, a/FILE, which the second run names
  const char *setting;   // the second run's (in folder b)
  const char *refusal;   // how the refusal starts: "cannot open call log"
  bool video = false;    // the file is the first run's video, not lines of text
};
void PrintTo(const HeldCase &c, std::ostream *out) { *out << c.name; }

class HeldByARun : public testing::TestWithParam<HeldCase> {};

// a log naming a file another run is writing: both runs exited 0, the state
// log interleaved, the other's trace script destroyed. A video or replay
// naming the one another run renames onto its name at the end: both exited
// 0, and the first run's file was lost (renamed over, or refused at its end
// by the second's log there). Now the second run is refused (exit 2, one
// line) and the first's file is whole.
TEST_P(HeldByARun, IsRefusedAndTheFileStaysWhole) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  const HeldCase &c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  const fs::path held = dir / "a" / c.file;
  const std::string named = std::string("../a/") + c.file;
  EnvList first = c.first;
  first.insert(first.end(), {{"HEXAPOD_SIM_WORLD", "flat"}, {"HEXAPOD_SIM_STEPS", "100000000"}});
#ifdef __SANITIZE_ADDRESS__
  // the leak check at the end of a recording run reads the dynamic TLS of
  // the renderer's libraries, which this glibc and libsanitizer pair can
  // leave as garbage: the checker's own thread then faults ("Tracer caught
  // signal 11") and the run exits 1. The recording's leaks are checked by
  // the video tests' runs; here only the file's ownership is
  if (c.video) first.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
#endif
  RunResult second;
  RunOptions options;
  options.watch = [&](pid_t pid) {
    std::error_code ec;
    if (fs::file_size(dir / "a" / "Robot_hexapod.m", ec) < 70000 || ec) return true;
    second = run_controller(dir / "b", {"90"},
                            {{"HEXAPOD_SIM_WORLD", "flat"}, {"HEXAPOD_SIM_STEPS", "10"}, {c.setting, named}});
    kill(pid, SIGTERM);
    return false;
  };
  const RunResult a = run_controller_with(dir / "a", {"60"}, first, options);
  if (c.video && a.exit_status == 2 && a.err.find("cannot record") != std::string::npos)
    GTEST_SKIP() << "no recording here: " << a.err;
  EXPECT_EQ(second.exit_status, 2);
  EXPECT_EQ(second.err, std::string("[sim] ") + c.refusal + " " + named + ": in use by another run\n");
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(fs::exists(dir / "b" / "Robot_hexapod.m"));
  EXPECT_EQ(a.exit_status, 0) << a.err;
  EXPECT_EQ(a.err, STOPPED);
  EXPECT_EQ(last_line(read_file(dir / "a" / "Robot_hexapod.m")), FOOTER);
  for (const std::string &file : files_in(dir / "a")) EXPECT_FALSE(file.ends_with(".partial")) << file;
  if (c.video) {
    // the first run's video: an MP4 of many frames
    const std::string bytes = read_file(held);
    EXPECT_GT(bytes.size(), 2000u);
    EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    return;
  }
  // the held file is the first run's alone: one header, at its start
  const auto lines = text_lines(read_file(held));
  ASSERT_GT(lines.size(), 100u);
  std::size_t headers = 0;
  for (const auto &line : lines) headers += line == lines[0];
  EXPECT_EQ(headers, 1u) << c.file << " was written twice";
}

// the first run's video: small frames, for speed
const EnvList RECORDING = {{"HEXAPOD_SIM_VIDEO", "walk.mp4"}, {"HEXAPOD_SIM_VIDEO_SIZE", "64x64"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldByARun,
    testing::Values(HeldCase{"one_state_log", {{"HEXAPOD_SIM_STATE", "state.csv"}}, "state.csv",
                             "HEXAPOD_SIM_STATE", "cannot open state log"},
                    HeldCase{"state_log_on_a_running_trace", {}, "Robot_hexapod.m", "HEXAPOD_SIM_STATE",
                             "cannot open state log"},
                    HeldCase{"one_call_log", {{"HEXAPOD_SIM_LOG", "calls.csv"}}, "calls.csv", "HEXAPOD_SIM_LOG",
                             "cannot open call log"},
                    // files renamed onto their names at the end: held from the start
                    HeldCase{"one_video", RECORDING, "walk.mp4", "HEXAPOD_SIM_VIDEO", "cannot record", true},
                    HeldCase{"one_replay", {{"HEXAPOD_SIM_REPLAY", "replay.js"}}, "replay.js", "HEXAPOD_SIM_REPLAY",
                             "cannot write replay"},
                    HeldCase{"state_log_on_a_recording_video", RECORDING, "walk.mp4", "HEXAPOD_SIM_STATE",
                             "cannot open state log", true},
                    HeldCase{"call_log_on_a_running_replay", {{"HEXAPOD_SIM_REPLAY", "replay.js"}}, "replay.js",
                             "HEXAPOD_SIM_LOG", "cannot open call log"}),
    [](const testing::TestParamInfo<HeldCase> &c) { return std::string(c.param.name); });

struct KindCase {
  const char *name;
  const char *setting;
  const char *earlier;  // the file's bytes before the run; nullptr: an earlier run of robot a's summary
  bool refused;
  const char *file = "old.txt";  // the log's name (a state log's ending in .gz is written through gzip)
};
void PrintTo(const KindCase &c, std::ostream *out) { *out << c.name; }

class LogOverAFile : public testing::TestWithParam<KindCase> {};

// a log replaces an empty file or a log of its own kind, nothing else
// (catches a call log that replaced an earlier robot's run summary, status 0)
TEST_P(LogOverAFile, ReplacesOnlyAnEmptyFileOrOneOfItsKind) {
  const KindCase &c = GetParam();
  const bool state = std::string(c.setting) == "HEXAPOD_SIM_STATE";
  if (state && !engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  TempDir dir;
  if (c.earlier) {
    write_file(dir / c.file, c.earlier);
  } else {
    ASSERT_EQ(run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_ROBOT", "a"}, {"HEXAPOD_SIM_STEPS", "0"}}).exit_status, 0);
    fs::rename(dir / "a.txt", dir / c.file);
  }
  const std::string before = read_file(dir / c.file);
  EnvList env = {{"HEXAPOD_SIM_ROBOT", "b"}, {"HEXAPOD_SIM_STEPS", "10"}, {c.setting, c.file}};
  if (state) env.emplace_back("HEXAPOD_SIM_WORLD", "flat");
  const RunResult r = run_controller(dir.path, {"60"}, env);
  if (!c.refused) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(read_file(dir / c.file), before);
    return;
  }
  const std::string what = state ? "state log" : "call log";
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "[sim] cannot open " + what + " " + c.file + ": holds something other than a " + what +
                       "; choose another file\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / c.file), before);
  EXPECT_FALSE(fs::exists(dir / "Robot_b.m"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogOverAFile,
    testing::Values(KindCase{"call_log_on_an_earlier_robots_summary", "HEXAPOD_SIM_LOG", nullptr, true},
                    KindCase{"call_log_on_notes", "HEXAPOD_SIM_LOG", "my notes\n", true},
                    KindCase{"call_log_on_an_empty_file", "HEXAPOD_SIM_LOG", "", false},
                    KindCase{"call_log_on_a_call_log", "HEXAPOD_SIM_LOG", "pass,call,device,value\n0,x,,\n", false},
                    KindCase{"state_log_on_a_call_log", "HEXAPOD_SIM_STATE", "pass,call,device,value\n", true},
                    KindCase{"state_log_on_a_state_log", "HEXAPOD_SIM_STATE", "# hexapod state log: old\n", false},
                    // a gzip log goes only where a gzip log of this kind was: its header's comment
                    // says so (the header up to a name, for any other gzip file)
                    KindCase{"gzip_state_log_on_another_gzip_file", "HEXAPOD_SIM_STATE",
                             "\x1f\x8b\x08\x08\x01\x02\x03\x04\x02\x03notes.txt", true, "old.csv.gz"},
                    KindCase{"gzip_state_log_on_a_plain_state_log", "HEXAPOD_SIM_STATE", "# hexapod state log: old\n",
                             true, "old.csv.gz"},
                    KindCase{"gzip_state_log_on_a_gzip_state_log", "HEXAPOD_SIM_STATE",
                             "\x1f\x8b\x08\x10\x01\x01\x01\x01\x04\x03hexapod state log", false, "old.csv.gz"}),
    [](const testing::TestParamInfo<KindCase> &c) { return std::string(c.param.name); });

// --- settings ----------------------------------------------------------------

struct SettingCase {
  const char *name;
  EnvList env;
  std::string message;  // the one [sim] line
};
// a short ctest name: the case, not a byte dump
void PrintTo(const SettingCase &c, std::ostream *out) { *out << c.name; }

class BadSetting : public testing::TestWithParam<SettingCase> {};

#define TIMESTEP_EXPECTED                                                                          \
  "expected seconds that divide the 16 ms step into whole steps of whole microseconds (0.016 / n: " \
  "0.008, 0.004, 0.002, 0.001, 0.0005, ...)"

// what a refusal of a world's parameters ends with: the keys its family
// takes, and the names of those every world takes
#define EVERY_WORLDS " and every world's robot, cone, impratio, friction, damping_scale, armature_scale, torque_scale"
#define PAYLOAD_TAKES \
  "; payload takes mass=0 or 0.001..2 (kg, a block welded on the torso; 0: none; default 0.425)" EVERY_WORLDS
#define SLOPE_TAKES "; slope takes angle=-20..20 (degrees, +x uphill; required)" EVERY_WORLDS
#define ICE_TAKES "; ice takes friction=0.05..2 (sliding friction of the feet and torso; default 0.4)" EVERY_WORLDS
#define ROUGH_TAKES                                                                                   \
  "; rough takes height=0..0.05 (m, the highest bump; bumps from half of it; default 0.02), "         \
  "seed=0..4294967295 (a whole number, as HEXAPOD_SIM_SEED)" EVERY_WORLDS

#define PUSH_IS "; a push is t=S,ms=MS[,fx=N][,fy=N][,fz=N][,phase=DEG], several separated by ;"
#define DAMAGE_IS                                                                                          \
  "; damage is JOINT:locked, JOINT:weak=F (0 < F <= 1) or leg_XN:removed, several separated by commas " \
  "(JOINT: hip_r0 ... knee_l2; leg_r0 ... leg_l2)"

// a bad setting is one [sim] line saying what is wrong, status 2, and no file
// (catches settings read differently, misleading reasons, values that run
// and give non-finite speeds, and typos silently ignored)
TEST_P(BadSetting, RefusedBeforeAnyWrite) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"60"}, GetParam().env);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, std::string("[sim] ") + GetParam().message + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSetting,
    testing::Values(
        SettingCase{"leading_space", {{"HEXAPOD_SIM_SECONDS", " 5"}},
                    "HEXAPOD_SIM_SECONDS=' 5': spaces around the number"},
        SettingCase{"trailing_space", {{"HEXAPOD_SIM_SECONDS", "5 "}},
                    "HEXAPOD_SIM_SECONDS='5 ': spaces around the number"},
        SettingCase{"steps_trailing_space", {{"HEXAPOD_SIM_STEPS", "5 "}},
                    "HEXAPOD_SIM_STEPS='5 ': spaces around the number"},
        SettingCase{"underflow", {{"HEXAPOD_SIM_SECONDS", "1e-400"}}, "HEXAPOD_SIM_SECONDS=1e-400: rounds to zero"},
        SettingCase{"overflow", {{"HEXAPOD_SIM_SECONDS", "1e400"}}, "HEXAPOD_SIM_SECONDS=1e400: too large (at most 1.6e+13)"},
        SettingCase{"infinite", {{"HEXAPOD_SIM_SECONDS", "inf"}}, "HEXAPOD_SIM_SECONDS=inf: not finite"},
        SettingCase{"too_long", {{"HEXAPOD_SIM_SECONDS", "1e14"}},
                    "HEXAPOD_SIM_SECONDS=1e14: too large (at most 1.6e+13)"},
        SettingCase{"negative", {{"HEXAPOD_SIM_SECONDS", "-1"}}, "HEXAPOD_SIM_SECONDS=-1: expected seconds, 0 or more"},
        SettingCase{"steps_exponent", {{"HEXAPOD_SIM_STEPS", "1e3"}},
                    "HEXAPOD_SIM_STEPS=1e3: expected a whole number, 0 or more"},
        SettingCase{"steps_too_many", {{"HEXAPOD_SIM_STEPS", "99999999999999999999"}},
                    "HEXAPOD_SIM_STEPS=99999999999999999999: too large (at most 1000000000000000)"},
        // a whole number's limit is printed exactly (catches 4.29497e+09)
        // the call log's header is flushed at the start (catches a full disk found never)
        SettingCase{"call_log_full_disk", {{"HEXAPOD_SIM_LOG", "/dev/full"}},
                    "cannot open call log /dev/full: No space left on device"},
        SettingCase{"seed_too_large", {{"HEXAPOD_SIM_SEED", "4294967296"}},
                    "HEXAPOD_SIM_SEED=4294967296: too large (at most 4294967295)"},
        SettingCase{"seed_huge", {{"HEXAPOD_SIM_SEED", "99999999999999999999999"}},
                    "HEXAPOD_SIM_SEED=99999999999999999999999: too large (at most 4294967295)"},
        SettingCase{"seed_negative", {{"HEXAPOD_SIM_SEED", "-1"}},
                    "HEXAPOD_SIM_SEED=-1: expected a whole number, 0 or more"},
        SettingCase{"seed_fraction", {{"HEXAPOD_SIM_SEED", "1.5"}},
                    "HEXAPOD_SIM_SEED=1.5: expected a whole number, 0 or more"},
        SettingCase{"seed_space", {{"HEXAPOD_SIM_SEED", " 1"}}, "HEXAPOD_SIM_SEED=' 1': spaces around the number"},
        // the physics timestep: 16 ms in whole steps of whole microseconds
        SettingCase{"timestep_off_16ms", {{"HEXAPOD_SIM_TIMESTEP", "0.003"}},
                    "HEXAPOD_SIM_TIMESTEP=0.003: " TIMESTEP_EXPECTED},
        SettingCase{"timestep_fraction_of_us", {{"HEXAPOD_SIM_TIMESTEP", "0.0000005"}},
                    "HEXAPOD_SIM_TIMESTEP=0.0000005: " TIMESTEP_EXPECTED},
        SettingCase{"timestep_zero", {{"HEXAPOD_SIM_TIMESTEP", "0"}}, "HEXAPOD_SIM_TIMESTEP=0: " TIMESTEP_EXPECTED},
        SettingCase{"timestep_negative", {{"HEXAPOD_SIM_TIMESTEP", "-0.004"}},
                    "HEXAPOD_SIM_TIMESTEP=-0.004: " TIMESTEP_EXPECTED},
        SettingCase{"timestep_very_negative", {{"HEXAPOD_SIM_TIMESTEP", "-1"}}, "HEXAPOD_SIM_TIMESTEP=-1: " TIMESTEP_EXPECTED},
        SettingCase{"timestep_overflow", {{"HEXAPOD_SIM_TIMESTEP", "1e400"}},
                    "HEXAPOD_SIM_TIMESTEP=1e400: too large (at most 0.016)"},
        SettingCase{"timestep_above_the_step", {{"HEXAPOD_SIM_TIMESTEP", "0.032"}},
                    "HEXAPOD_SIM_TIMESTEP=0.032: too large (at most 0.016)"},
        SettingCase{"timestep_with_unit", {{"HEXAPOD_SIM_TIMESTEP", "4ms"}}, "HEXAPOD_SIM_TIMESTEP=4ms: not a number"},
        SettingCase{"timestep_no_world", {{"HEXAPOD_SIM_TIMESTEP", "0.004"}, {"HEXAPOD_SIM_WORLD", "none"}},
                    "HEXAPOD_SIM_TIMESTEP=0.004: the physics-free robot has no timestep (HEXAPOD_SIM_WORLD=none)"},
        SettingCase{"velocity_underflow", {{"HEXAPOD_SIM_GPS_VELOCITY", "0,1e-400,0"}},
                    "HEXAPOD_SIM_GPS_VELOCITY=0,1e-400,0: vy rounds to zero"},
        SettingCase{"velocity_not_number", {{"HEXAPOD_SIM_GPS_VELOCITY", "0,0,fast"}},
                    "HEXAPOD_SIM_GPS_VELOCITY=0,0,fast: vz not a number"},
        SettingCase{"speed_overflow", {{"HEXAPOD_SIM_GPS_VELOCITY", "1e308,0,1e308"}},
                    "HEXAPOD_SIM_GPS_VELOCITY=1e308,0,1e308: too large: speeds measured from it would not be finite"},
        SettingCase{"unknown_setting", {{"HEXAPOD_SIM_SECOND", "5"}},
                    "unknown setting HEXAPOD_SIM_SECOND; the stand-in's settings are "
                    "HEXAPOD_SIM_WORLD, HEXAPOD_SIM_ROBOT, HEXAPOD_SIM_REMOVE, HEXAPOD_SIM_STEPS, "
                    "HEXAPOD_SIM_SECONDS, HEXAPOD_SIM_GPS_VELOCITY, HEXAPOD_SIM_LOG, HEXAPOD_SIM_VIDEO, "
                    "HEXAPOD_SIM_VIDEO_SIZE, HEXAPOD_SIM_STATE, HEXAPOD_SIM_SEED, HEXAPOD_SIM_TIMESTEP, "
                    "HEXAPOD_SIM_REPLAY, HEXAPOD_SIM_VIDEO_CAMERA, HEXAPOD_SIM_PUSH, HEXAPOD_SIM_DAMAGE"},
        SettingCase{"unknown_empty_setting", {{"HEXAPOD_SIM_WROLD", ""}},
                    "unknown setting HEXAPOD_SIM_WROLD; the stand-in's settings are "
                    "HEXAPOD_SIM_WORLD, HEXAPOD_SIM_ROBOT, HEXAPOD_SIM_REMOVE, HEXAPOD_SIM_STEPS, "
                    "HEXAPOD_SIM_SECONDS, HEXAPOD_SIM_GPS_VELOCITY, HEXAPOD_SIM_LOG, HEXAPOD_SIM_VIDEO, "
                    "HEXAPOD_SIM_VIDEO_SIZE, HEXAPOD_SIM_STATE, HEXAPOD_SIM_SEED, HEXAPOD_SIM_TIMESTEP, "
                    "HEXAPOD_SIM_REPLAY, HEXAPOD_SIM_VIDEO_CAMERA, HEXAPOD_SIM_PUSH, HEXAPOD_SIM_DAMAGE"},
        // pushes: t and ms required, ms whole, each number read as every number is, on a physics world only
        SettingCase{"push_no_ms", {{"HEXAPOD_SIM_PUSH", "t=5,fy=10"}}, "HEXAPOD_SIM_PUSH=t=5,fy=10: no ms=" PUSH_IS},
        SettingCase{"push_no_t", {{"HEXAPOD_SIM_PUSH", "fy=10,ms=100"}},
                    "HEXAPOD_SIM_PUSH=fy=10,ms=100: no t=" PUSH_IS},
        SettingCase{"push_ms_fraction", {{"HEXAPOD_SIM_PUSH", "t=5,ms=1.5"}},
                    "HEXAPOD_SIM_PUSH=t=5,ms=1.5: ms=1.5: expected a whole number, 0 or more"},
        SettingCase{"push_ms_zero", {{"HEXAPOD_SIM_PUSH", "t=5,ms=0"}},
                    "HEXAPOD_SIM_PUSH=t=5,ms=0: ms=0: expected a whole number of milliseconds, 1 or more"},
        SettingCase{"push_t_negative", {{"HEXAPOD_SIM_PUSH", "t=-1,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=-1,ms=10: t=-1: expected seconds, 0 or more"},
        SettingCase{"push_force_too_large", {{"HEXAPOD_SIM_PUSH", "t=5,fx=2000,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=5,fx=2000,ms=10: fx=2000: too large (at most 1000)"},
        SettingCase{"push_force_not_finite", {{"HEXAPOD_SIM_PUSH", "t=5,fz=nan,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=5,fz=nan,ms=10: fz=nan: not finite"},
        SettingCase{"push_phase_full_turn", {{"HEXAPOD_SIM_PUSH", "t=5,phase=360,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=5,phase=360,ms=10: phase=360: expected degrees, 0 or more and below 360"},
        SettingCase{"push_unknown_key", {{"HEXAPOD_SIM_PUSH", "t=5,ms=10;t=6,f=3,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=5,ms=10;t=6,f=3,ms=10: push 2: unknown key f" PUSH_IS},
        SettingCase{"push_key_twice", {{"HEXAPOD_SIM_PUSH", "t=5,fx=1,fx=2,ms=10"}},
                    "HEXAPOD_SIM_PUSH=t=5,fx=1,fx=2,ms=10: fx given twice" PUSH_IS},
        SettingCase{"push_trailing_separator", {{"HEXAPOD_SIM_PUSH", "t=5,ms=10;"}},
                    "HEXAPOD_SIM_PUSH=t=5,ms=10;: push 2: expected KEY=VALUE, not ''" PUSH_IS},
        SettingCase{"push_phase_without_leg_r0", {{"HEXAPOD_SIM_PUSH", "t=12,phase=90,ms=10"}, {"HEXAPOD_SIM_DAMAGE", "leg_r0:removed"}, {"HEXAPOD_SIM_WORLD", "flat"}},
                    "HEXAPOD_SIM_PUSH=t=12,phase=90,ms=10: a push by phase follows leg r0's hip set-point, and leg_r0 "
                    "is removed (HEXAPOD_SIM_DAMAGE)"},
        SettingCase{"push_phase_without_its_motor", {{"HEXAPOD_SIM_PUSH", "t=12,phase=90,ms=10"}, {"HEXAPOD_SIM_REMOVE", "hip_motor_r0"}, {"HEXAPOD_SIM_WORLD", "flat"}},
                    "HEXAPOD_SIM_PUSH=t=12,phase=90,ms=10: a push by phase follows leg r0's hip set-point, and "
                    "hip_motor_r0 is removed (HEXAPOD_SIM_REMOVE)"},
        SettingCase{"push_no_world", {{"HEXAPOD_SIM_PUSH", "t=5,ms=10"}, {"HEXAPOD_SIM_WORLD", "none"}},
                    "HEXAPOD_SIM_PUSH=t=5,ms=10: the physics-free robot has no body to push (HEXAPOD_SIM_WORLD=none)"},
        // damage: a joint or leg of the robot, once, a weak factor in (0, 1], of the servo robot
        SettingCase{"damage_unknown_joint", {{"HEXAPOD_SIM_DAMAGE", "hip_r3:locked"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r3:locked: the robot has no joint or leg named 'hip_r3'" DAMAGE_IS},
        SettingCase{"damage_unknown_kind", {{"HEXAPOD_SIM_DAMAGE", "knee_l1:broken"}},
                    "HEXAPOD_SIM_DAMAGE=knee_l1:broken: unknown damage 'broken' of joint knee_l1" DAMAGE_IS},
        SettingCase{"damage_leg_locked", {{"HEXAPOD_SIM_DAMAGE", "leg_l1:locked"}},
                    "HEXAPOD_SIM_DAMAGE=leg_l1:locked: unknown damage 'locked' of leg leg_l1" DAMAGE_IS},
        SettingCase{"damage_weak_zero", {{"HEXAPOD_SIM_DAMAGE", "hip_r0:weak=0"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r0:weak=0: hip_r0:weak=0: expected a factor above 0 and at most 1"},
        SettingCase{"damage_weak_above_one", {{"HEXAPOD_SIM_DAMAGE", "hip_r0:weak=1.5"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r0:weak=1.5: hip_r0:weak=1.5: expected a factor above 0 and at most 1"},
        SettingCase{"damage_weak_on_ideal", {{"HEXAPOD_SIM_DAMAGE", "hip_r0:weak=0.5"}, {"HEXAPOD_SIM_WORLD", "flat:robot=ideal"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r0:weak=0.5: hip_r0:weak=0.5: the ideal robot's actuators have no stall "
                    "torque (weak is robot=servo's)"},
        SettingCase{"damage_joint_twice", {{"HEXAPOD_SIM_DAMAGE", "hip_r0:locked,hip_r0:weak=0.5"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r0:locked,hip_r0:weak=0.5: hip_r0 named twice" DAMAGE_IS},
        SettingCase{"damage_joint_of_removed_leg", {{"HEXAPOD_SIM_DAMAGE", "knee_r1:locked,leg_r1:removed"}},
                    "HEXAPOD_SIM_DAMAGE=knee_r1:locked,leg_r1:removed: knee_r1 is of leg_r1, which is removed"},
        SettingCase{"damage_no_kind", {{"HEXAPOD_SIM_DAMAGE", "hip_r0"}},
                    "HEXAPOD_SIM_DAMAGE=hip_r0: expected NAME:DAMAGE, not 'hip_r0'" DAMAGE_IS},
        SettingCase{"damage_no_world", {{"HEXAPOD_SIM_DAMAGE", "leg_r0:removed"}, {"HEXAPOD_SIM_WORLD", "none"}},
                    "HEXAPOD_SIM_DAMAGE=leg_r0:removed: the physics-free robot has no joints or legs to damage "
                    "(HEXAPOD_SIM_WORLD=none)"},
        SettingCase{"world_not_a_name", {{"HEXAPOD_SIM_WORLD", "Flat"}},
                    "HEXAPOD_SIM_WORLD=Flat: expected none, a model file (a path with '/' or ending in .xml), "
                    "a world name (lowercase letters, digits, _) or NAME:KEY=VALUE,..."},
        // a world's parameters: each fault named, with the keys the family takes
        SettingCase{"world_unknown_key", {{"HEXAPOD_SIM_WORLD", "slope:angel=5"}},
                    "HEXAPOD_SIM_WORLD=slope:angel=5: unknown key angel" SLOPE_TAKES},
        SettingCase{"world_key_of_another_family", {{"HEXAPOD_SIM_WORLD", "ice:mass=1"}},
                    "HEXAPOD_SIM_WORLD=ice:mass=1: unknown key mass" ICE_TAKES},
        SettingCase{"world_not_a_number", {{"HEXAPOD_SIM_WORLD", "slope:angle=steep"}},
                    "HEXAPOD_SIM_WORLD=slope:angle=steep: angle=steep: expected a decimal number" SLOPE_TAKES},
        SettingCase{"world_exponent", {{"HEXAPOD_SIM_WORLD", "slope:angle=1e1"}},
                    "HEXAPOD_SIM_WORLD=slope:angle=1e1: angle=1e1: expected a decimal number" SLOPE_TAKES},
        SettingCase{"world_empty_value", {{"HEXAPOD_SIM_WORLD", "ice:friction="}},
                    "HEXAPOD_SIM_WORLD=ice:friction=: friction=: expected a decimal number" ICE_TAKES},
        SettingCase{"world_above_range", {{"HEXAPOD_SIM_WORLD", "slope:angle=20.5"}},
                    "HEXAPOD_SIM_WORLD=slope:angle=20.5: angle=20.5: out of range" SLOPE_TAKES},
        SettingCase{"world_below_range", {{"HEXAPOD_SIM_WORLD", "ice:friction=0.01"}},
                    "HEXAPOD_SIM_WORLD=ice:friction=0.01: friction=0.01: out of range" ICE_TAKES},
        SettingCase{"world_negative_mass", {{"HEXAPOD_SIM_WORLD", "payload:mass=-0.1"}},
                    "HEXAPOD_SIM_WORLD=payload:mass=-0.1: mass=-0.1: out of range" PAYLOAD_TAKES},
        // catches a mass in range that MuJoCo refuses to load (below 1.7e-12 kg)
        SettingCase{"world_tiny_mass", {{"HEXAPOD_SIM_WORLD", "payload:mass=0.0000000000000000000000000000000000001"}},
                    "HEXAPOD_SIM_WORLD=payload:mass=0.0000000000000000000000000000000000001: "
                    "mass=0.0000000000000000000000000000000000001: out of range" PAYLOAD_TAKES},
        SettingCase{"world_mass_below_least", {{"HEXAPOD_SIM_WORLD", "payload:mass=0.0009"}},
                    "HEXAPOD_SIM_WORLD=payload:mass=0.0009: mass=0.0009: out of range" PAYLOAD_TAKES},
        // catches a value that silently became 0 in the world and its label
        SettingCase{"world_value_rounds_to_zero", {{"HEXAPOD_SIM_WORLD", "rough:height=0." + std::string(400, '0') + "1"}},
                    "HEXAPOD_SIM_WORLD=rough:height=0." + std::string(400, '0') + "1: height=0." +
                        std::string(400, '0') + "1: rounds to zero" ROUGH_TAKES},
        SettingCase{"world_key_twice", {{"HEXAPOD_SIM_WORLD", "slope:angle=5,angle=5"}},
                    "HEXAPOD_SIM_WORLD=slope:angle=5,angle=5: angle given twice" SLOPE_TAKES},
        SettingCase{"world_no_parameters", {{"HEXAPOD_SIM_WORLD", "ice:"}},
                    "HEXAPOD_SIM_WORLD=ice:: expected KEY=VALUE, not ''" ICE_TAKES},
        SettingCase{"world_trailing_comma", {{"HEXAPOD_SIM_WORLD", "ice:friction=0.3,"}},
                    "HEXAPOD_SIM_WORLD=ice:friction=0.3,: expected KEY=VALUE, not ''" ICE_TAKES},
        SettingCase{"world_seed_fraction", {{"HEXAPOD_SIM_WORLD", "rough:seed=1.5"}},
                    "HEXAPOD_SIM_WORLD=rough:seed=1.5: seed=1.5: expected a whole number" ROUGH_TAKES},
        SettingCase{"world_seed_too_large", {{"HEXAPOD_SIM_WORLD", "rough:seed=4294967296"}},
                    "HEXAPOD_SIM_WORLD=rough:seed=4294967296: seed=4294967296: out of range" ROUGH_TAKES},
        SettingCase{"world_seed_clash", {{"HEXAPOD_SIM_WORLD", "rough:seed=4"}, {"HEXAPOD_SIM_SEED", "5"}},
                    "HEXAPOD_SIM_WORLD=rough:seed=4: seed=4 and HEXAPOD_SIM_SEED=5 disagree; give the seed once"},
        // the keys every world takes: a word of its own, a number of its range, said with the key's range
        SettingCase{"world_model_file_keys", {{"HEXAPOD_SIM_WORLD", "my/world.xml:cone=elliptic"}},
                    "HEXAPOD_SIM_WORLD=my/world.xml:cone=elliptic: a model file takes no keys (cone=elliptic): set "
                    "them in its text, or give them to a world by name (flat:cone=elliptic)"},
        SettingCase{"world_model_file_keys_no_folder", {{"HEXAPOD_SIM_WORLD", "world.xml:robot=ideal"}},
                    "HEXAPOD_SIM_WORLD=world.xml:robot=ideal: a model file takes no keys (robot=ideal): set "
                    "them in its text, or give them to a world by name (flat:cone=elliptic)"},
        SettingCase{"world_named_unknown_key", {{"HEXAPOD_SIM_WORLD", "flat:cone=elliptic,grip=2"}},
                    "HEXAPOD_SIM_WORLD=flat:cone=elliptic,grip=2: unknown key grip; flat takes every world's robot, "
                    "cone, impratio, friction, damping_scale, armature_scale, torque_scale"},
        SettingCase{"world_named_no_keys", {{"HEXAPOD_SIM_WORLD", "slope5:"}},
                    "HEXAPOD_SIM_WORLD=slope5:: expected KEY=VALUE, not ''; slope5 takes every world's robot, "
                    "cone, impratio, friction, damping_scale, armature_scale, torque_scale"},
        SettingCase{"world_robot_word", {{"HEXAPOD_SIM_WORLD", "flat:robot=real"}},
                    "HEXAPOD_SIM_WORLD=flat:robot=real: robot=real: expected servo or ideal; every world takes "
                    "robot=servo|ideal (servo: geared servos, torque-limited; ideal: the model's unlimited position "
                    "actuators; default servo)"},
        SettingCase{"world_cone_word_case", {{"HEXAPOD_SIM_WORLD", "ice:cone=Elliptic"}},
                    "HEXAPOD_SIM_WORLD=ice:cone=Elliptic: cone=Elliptic: expected pyramidal or elliptic; every world "
                    "takes cone=pyramidal|elliptic (the friction cone; default the robot's: elliptic, pyramidal for robot=ideal)"},
        SettingCase{"world_impratio_below_one", {{"HEXAPOD_SIM_WORLD", "flat:impratio=0.9"}},
                    "HEXAPOD_SIM_WORLD=flat:impratio=0.9: impratio=0.9: out of range; every world takes "
                    "impratio=1..100 (frictional-to-normal impedance ratio, of the elliptic cone; default the "
                    "robot's, 1)"},
        SettingCase{"world_friction_above", {{"HEXAPOD_SIM_WORLD", "rough:friction=3.5"}},
                    "HEXAPOD_SIM_WORLD=rough:friction=3.5: friction=3.5: out of range; every world takes "
                    "friction=0.05..3 (sliding friction of every contact; default each contact's own)"},
        // ice's own friction key, of its own range, before every world's
        SettingCase{"world_ice_friction_its_own", {{"HEXAPOD_SIM_WORLD", "ice:friction=2.5"}},
                    "HEXAPOD_SIM_WORLD=ice:friction=2.5: friction=2.5: out of range" ICE_TAKES},
        SettingCase{"world_scale_zero", {{"HEXAPOD_SIM_WORLD", "flat:damping_scale=0"}},
                    "HEXAPOD_SIM_WORLD=flat:damping_scale=0: damping_scale=0: out of range; every world takes "
                    "damping_scale=0.1..10 (times every joint's damping; default 1)"},
        SettingCase{"world_scale_exponent", {{"HEXAPOD_SIM_WORLD", "flat:armature_scale=1e1"}},
                    "HEXAPOD_SIM_WORLD=flat:armature_scale=1e1: armature_scale=1e1: expected a decimal number; "
                    "every world takes armature_scale=0.1..10 (times every joint's armature, the motors' reflected "
                    "inertia; default 1)"},
        SettingCase{"world_torque_scale_of_the_ideal", {{"HEXAPOD_SIM_WORLD", "payload:robot=ideal,torque_scale=0.5"}},
                    "HEXAPOD_SIM_WORLD=payload:robot=ideal,torque_scale=0.5: torque_scale=0.5: the ideal robot's "
                    "actuators have no stall torque (torque_scale is robot=servo's)"},
        SettingCase{"world_form_key_twice", {{"HEXAPOD_SIM_WORLD", "steps:robot=ideal,robot=servo"}},
                    "HEXAPOD_SIM_WORLD=steps:robot=ideal,robot=servo: robot given twice; steps takes "
                    "height=0.001..0.05 (m, each step's rise; default 0.015)" EVERY_WORLDS},
        SettingCase{"world_unknown_family", {{"HEXAPOD_SIM_WORLD", "hill:angle=5"}},
                    "HEXAPOD_SIM_WORLD=hill:angle=5: no family of worlds named hill, nor a world of that name; "
                    "the families: "
                    "slope:angle=-20..20 (degrees, +x uphill; required); "
                    "rough:height=0..0.05 (m, the highest bump; bumps from half of it; default 0.02), "
                    "seed=0..4294967295 (a whole number, as HEXAPOD_SIM_SEED); "
                    "steps:height=0.001..0.05 (m, each step's rise; default 0.015); "
                    "ice:friction=0.05..2 (sliding friction of the feet and torso; default 0.4); "
                    "payload:mass=0 or 0.001..2 (kg, a block welded on the torso; 0: none; default 0.425); "
                    "gap:width=0.005..0.4 (m, the gap across the path 0.8 m ahead; default 0.1); "
                    "blocks:height=0.002..0.05 (m, the highest block; blocks from half of it; default 0.02), "
                    "seed=0..4294967295 (a whole number, as HEXAPOD_SIM_SEED); "
                    "every world, after its family's keys: robot=servo|ideal (servo: geared servos, torque-limited; "
                    "ideal: the model's unlimited position actuators; default servo), cone=pyramidal|elliptic (the "
                    "friction cone; default the robot's: elliptic, pyramidal for robot=ideal), impratio=1..100 (frictional-to-normal impedance "
                    "ratio, of the elliptic cone; default the robot's, 1), friction=0.05..3 (sliding friction of every "
                    "contact; default each contact's own), damping_scale=0.1..10 (times every joint's damping; default "
                    "1), armature_scale=0.1..10 (times every joint's armature, the motors' reflected inertia; default "
                    "1), torque_scale=0.1..10 (times the servos' stall torque, robot=servo only; default 1)"}),
    [](const testing::TestParamInfo<SettingCase> &c) { return std::string(c.param.name); });

// --- the video's size ---------------------------------------------------------

struct SizeCase {
  const char *name;
  const char *text;  // HEXAPOD_SIM_VIDEO_SIZE, nullptr when unset
  int width, height;  // 0: refused
  const char *reason;
};
void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

class VideoSize : public testing::TestWithParam<SizeCase> {};

// catches a number so long it wraps into range, an odd or out-of-range side
// taken, and text around the size read past
TEST_P(VideoSize, IsTwoEvenSidesFrom16To4096) {
  const SizeCase &c = GetParam();
  int width = -1, height = -1;
  std::string reason;
  const bool taken = video_parse_size(c.text, width, height, reason);
  EXPECT_EQ(taken, c.width > 0) << reason;
  if (taken) {
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  } else {
    EXPECT_EQ(reason, c.reason);
  }
}

constexpr const char *NOT_WXH = "expected WIDTHxHEIGHT in pixels, e.g. 960x540";
constexpr const char *NOT_EVEN = "width and height must be even numbers from 16 to 4096";

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoSize,
    testing::Values(SizeCase{"unset", nullptr, 960, 540, ""}, SizeCase{"smallest", "16x16", 16, 16, ""},
                    SizeCase{"largest", "4096x4096", 4096, 4096, ""}, SizeCase{"odd", "961x540", 0, 0, NOT_EVEN},
                    SizeCase{"too_small", "14x540", 0, 0, NOT_EVEN},
                    SizeCase{"too_large", "4098x540", 0, 0, NOT_EVEN},
                    // 2^32 + 16 and 2^64 + 16: 16 once wrapped
                    SizeCase{"wraps_32_bits", "4294967312x540", 0, 0, NOT_EVEN},
                    SizeCase{"wraps_64_bits", "18446744073709551632x540", 0, 0, NOT_EVEN},
                    SizeCase{"empty", "", 0, 0, NOT_WXH}, SizeCase{"no_height", "960x", 0, 0, NOT_WXH},
                    SizeCase{"no_width", "x540", 0, 0, NOT_WXH}, SizeCase{"sign", "+960x540", 0, 0, NOT_WXH},
                    SizeCase{"capital_x", "960X540", 0, 0, NOT_WXH},
                    SizeCase{"trailing_text", "960x540px", 0, 0, NOT_WXH},
                    SizeCase{"three_sides", "960x540x2", 0, 0, NOT_WXH}),
    [](const testing::TestParamInfo<SizeCase> &c) { return std::string(c.param.name); });

// --- worlds by name ----------------------------------------------------------

// a name that is no file in the worlds folder is refused, listing the names
// there (catches a name taken as a path, or a bare "not found")
TEST(WorldName, UnknownNameListsTheWorldsFolder) {
  TempDir dir;
  const RunResult r = run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_WORLD", "nosuch"}});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err.rfind("[sim] HEXAPOD_SIM_WORLD=nosuch: no world named nosuch in ", 0), 0u) << r.err;
  const std::string names = r.err.substr(r.err.find("; the worlds there: ") + 20);
  EXPECT_EQ(names.find("flat"), 0u) << r.err;
  EXPECT_EQ(names.find("hexapod"), std::string::npos) << "the robot file is no world: " << r.err;
  EXPECT_EQ(text_lines(r.err).size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// a world name is one the list names: hexapod (the flat world's file, so a
// sweep over flat,hexapod ranked one walk twice) and hexapod_robot (the robot
// alone, refused by MuJoCo in its own words) are files of the worlds folder
// but no names; each is refused as an unknown name, listing the names
TEST(WorldName, FilesThatAreNoListedNameAreRefused) {
  for (const std::string name : {"hexapod", "hexapod_robot"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const RunResult r = run_controller(dir.path, {"60"}, {{"HEXAPOD_SIM_WORLD", name}, {"HEXAPOD_SIM_STEPS", "0"}});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err.rfind("[sim] HEXAPOD_SIM_WORLD=" + name + ": no world named " + name + " in ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; the worlds there: flat, "), std::string::npos) << r.err;
    EXPECT_EQ(text_lines(r.err).size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir.path));
  }
}

// flat is the shipped world hexapod.xml, from any folder (catches a name
// looked up beside the working folder)
TEST(WorldName, FlatIsTheShippedWorld) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  TempDir dir;
  const EnvList env = {{"HEXAPOD_SIM_STEPS", "30"}, {"HEXAPOD_SIM_LOG", (dir / "calls.csv").string()}};
  EnvList flat = env, file = env;
  flat.emplace_back("HEXAPOD_SIM_WORLD", "flat");
  file.emplace_back("HEXAPOD_SIM_WORLD", default_world_path());
  const RunResult by_name = run_controller(dir.path, {"60"}, flat);
  const std::string by_name_calls = read_file(dir / "calls.csv");
  const RunResult by_file = run_controller(dir.path, {"60"}, file);
  EXPECT_EQ(by_name.exit_status, 0) << by_name.err;
  EXPECT_EQ(by_name.out, by_file.out);
  EXPECT_EQ(by_name_calls, read_file(dir / "calls.csv"));
  EXPECT_EQ(by_name.out.find("could not find"), std::string::npos) << by_name.out;
}

// a run of world from dir, ended by SIGKILL if it is still going after 10 s
// (a load that blocks)
RunResult run_bounded(const fs::path &dir, const std::string &world) {
  const auto start = Clock::now();
  RunOptions options;
  options.watch_ms = 10;
  options.watch = [&](pid_t pid) {
    if (Clock::now() - start < std::chrono::seconds(10)) return true;
    kill(pid, SIGKILL);
    return false;
  };
  return run_controller_with(dir, {"60"}, {{"HEXAPOD_SIM_WORLD", world}}, options);
}

// a world that is no regular file (a FIFO nobody writes, a device, a
// folder): the FIFO's load blocked until a signal, then gave a wrong reason.
// Refused at once.
TEST(WorldFile, NotARegularFileIsRefusedWithoutBlocking) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.xml");
  for (const std::string world : {"fifo.xml", "folder.xml", "/dev/zero"}) {
    SCOPED_TRACE(world);
    const RunResult r = run_bounded(dir.path, world);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "[sim] cannot load world " + world + ": not a regular file\n");
    EXPECT_EQ(r.out, "");
  }
}

// the same for a file the world pulls in: an include of a FIFO blocked the
// run for good, of /dev/zero filled the memory. Every include is looked at
// where MuJoCo reads it (beside the world, an absolute path as given, a
// nested include from the world's folder too), and so is a texture;
// refused at once naming the file, nothing written
TEST(WorldFile, IncludedFileThatIsNoRegularFileIsRefused) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  TempDir worlds, run;
  const fs::path folder = fs::weakly_canonical(worlds.path);
  ASSERT_EQ(mkfifo((folder / "fifo.xml").c_str(), 0600), 0);
  fs::create_directory(folder / "folder.xml");
  fs::create_directory(folder / "parts");
  write_file(folder / "parts" / "fifo_inside.xml", "<mujoco>\n  <include file=\"fifo.xml\"/>\n</mujoco>\n");
  const struct {
    const char *name, *element, *file, *refused;  // refused: as the message names it
  } cases[] = {
      {"fifo", "include", "fifo.xml", "included file FOLDER/fifo.xml"},
      {"device", "include", "/dev/zero", "included file /dev/zero"},
      {"folder", "include", "folder.xml", "included file FOLDER/folder.xml"},
      {"nested_fifo", "include", "parts/fifo_inside.xml", "included file FOLDER/fifo.xml"},
      {"texture_fifo", "texture", "fifo.xml", "texture file FOLDER/fifo.xml"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pulled = std::string(c.element) == "include"
                                   ? "  <include file=\"" + std::string(c.file) + "\"/>\n"
                                   : "  <asset>\n    <texture name=\"t\" type=\"2d\" file=\"" + std::string(c.file) +
                                         "\"/>\n  </asset>\n";
    const fs::path world = folder / ("world_" + std::string(c.name) + ".xml");
    write_file(world, "<mujoco model=\"hexapod\">\n" + pulled + "  <include file=\"hexapod_robot.xml\"/>\n</mujoco>\n");
    std::string refused = c.refused;
    if (const std::size_t at = refused.find("FOLDER"); at != std::string::npos) refused.replace(at, 6, folder.string());
    const RunResult r = run_bounded(run.path, world.string());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "[sim] cannot load world " + world.string() + ": " + refused + ": not a regular file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(run.path));
  }
}

// the resident memory of a process in bytes, 0 when it cannot be read
long long resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// a huge world, or a huge file it pulls in, was read whole: std::bad_alloc,
// exit 134 and no [sim] line. Each is refused unread, naming the file, where
// it is read (the world itself, an include beside it, nested or absolute, a
// texture, one in a compiler's texturedir), nothing written. The files are
// sparse: no disk is used. A run that starts reading one is ended once it
// holds 1 GB.
TEST(WorldFile, LargerThanTheCapIsRefusedUnread) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  TempDir worlds, run;
  const fs::path folder = fs::weakly_canonical(worlds.path);
  const auto sparse = [&](const std::string &name, std::uintmax_t bytes) {
    write_file(folder / name, "");
    fs::resize_file(folder / name, bytes);
  };
  constexpr std::uintmax_t TERABYTE = std::uintmax_t{1} << 40;
  const std::uintmax_t just_over = std::uintmax_t{32} * 1024 * 1024 + 1;
  sparse("huge.xml", TERABYTE);
  sparse("just_over.xml", just_over);
  sparse("huge.png", TERABYTE);
  fs::create_directory(folder / "textures");
  sparse("textures/huge_there.png", TERABYTE);
  fs::create_directory(folder / "parts");
  write_file(folder / "parts" / "huge_inside.xml", "<mujoco>\n  <include file=\"huge.xml\"/>\n</mujoco>\n");
  const std::string cap = ": larger than 32 MB\n";
  const struct {
    const char *name, *pulled, *refused;  // pulled: the world's line naming the file; "": the world is the file
  } cases[] = {
      {"world", "", ""},
      {"world_just_over", "", ""},
      {"include", "  <include file=\"huge.xml\"/>\n", "included file FOLDER/huge.xml"},
      {"include_just_over", "  <include file=\"just_over.xml\"/>\n", "included file FOLDER/just_over.xml"},
      {"nested_include", "  <include file=\"parts/huge_inside.xml\"/>\n", "included file FOLDER/huge.xml"},
      {"absolute_include", "  <include file=\"FOLDER/huge.xml\"/>\n", "included file FOLDER/huge.xml"},
      {"texture", "  <asset>\n    <texture name=\"t\" type=\"2d\" file=\"huge.png\"/>\n  </asset>\n",
       "texture file FOLDER/huge.png"},
      {"texture_in_a_texturedir",
       "  <compiler texturedir=\"textures\"/>\n"
       "  <asset>\n    <texture name=\"t\" type=\"2d\" file=\"huge_there.png\"/>\n  </asset>\n",
       "texture file FOLDER/textures/huge_there.png"},
  };
  const auto folder_in = [&](std::string text) {
    if (const std::size_t at = text.find("FOLDER"); at != std::string::npos) text.replace(at, 6, folder.string());
    return text;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path world = folder / (std::string(c.name) == "world" ? "huge.xml" : "just_over.xml");
    if (*c.pulled != '\0') {
      world = folder / ("world_" + std::string(c.name) + ".xml");
      write_file(world, "<mujoco model=\"hexapod\">\n" + folder_in(c.pulled) +
                            "  <include file=\"hexapod_robot.xml\"/>\n</mujoco>\n");
    }
    const auto start = Clock::now();
    RunOptions options;
    options.watch_ms = 10;
    options.watch = [&](pid_t pid) {
      if (Clock::now() - start < std::chrono::seconds(10) && resident_bytes(pid) < (1LL << 30)) return true;
      kill(pid, SIGKILL);
      return false;
    };
    const RunResult r = run_controller_with(run.path, {"60"}, {{"HEXAPOD_SIM_WORLD", world.string()}}, options);
    EXPECT_EQ(r.exit_status, 2);
    const std::string where = *c.pulled != '\0' ? ": " + folder_in(c.refused) + cap : cap;
    EXPECT_EQ(r.err, "[sim] cannot load world " + world.string() + where);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(run.path));
  }
}

// --- the physics library -------------------------------------------------------

// MuJoCo is loaded with the first world, never in a physics-free run (catches
// MuJoCo code linked into the stand-in itself instead of its module)
TEST(PhysicsModule, MujocoIsLoadedOnlyForAWorld) {
  if (!engine_has_physics()) GTEST_SKIP() << "no physics engine in this build";
  for (const char *world : {"none", "flat"}) {
    SCOPED_TRACE(world);
    TempDir dir;
    // the dynamic loader names every library it loads
    const RunResult r = run_controller(dir.path, {"60"},
                                       {{"HEXAPOD_SIM_WORLD", world}, {"HEXAPOD_SIM_STEPS", "0"}, {"LD_DEBUG", "files"}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err.find("file=libmujoco.so") != std::string::npos, std::string(world) != "none");
  }
}

}  // namespace
