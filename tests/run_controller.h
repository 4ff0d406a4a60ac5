// Runs the built hexapod_controller as a child process in a folder of its
// own, on the stand-in simulator, and captures what it leaves behind.
#ifndef HEXAPOD_TESTS_RUN_CONTROLLER_H
#define HEXAPOD_TESTS_RUN_CONTROLLER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/text_helpers.h"

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
  std::string start_failure;  // why the controller never ran ("execve: ..."), else ""
  int start_errno = 0;        // the errno of that failure
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// a start the stand-in refused before the controller wrote anything: exit
// status 2, nothing on standard output, one "[sim] " line holding message,
// no trace script in dir
inline void expect_refused_at_start(const RunResult &r, const std::string &message,
                                    const std::filesystem::path &dir) {
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("[sim] ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "Robot_hexapod.m"));
}


// a temporary folder, removed with everything in it
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::filesystem::path operator/(const std::string &name) const { return path / name; }
};

// a signal sent to the running controller after a delay
struct SignalAfter {
  int signal = 0;  // 0: none
  int milliseconds = 0;
};

// run the controller in folder with args (argv[1..]) and env on top of a
// clean HEXAPOD_SIM_* environment whose world is the physics-free one
// unless env sets HEXAPOD_SIM_WORLD
RunResult run_controller(const std::filesystem::path &folder, const std::vector<std::string> &args,
                         const EnvList &env = {}, SignalAfter interrupt = {});

// more control over one run; run_controller(folder, args, env, interrupt) is
// run_controller_with(folder, args, env, {.interrupt = interrupt})
struct RunOptions {
  SignalAfter interrupt;
  // a program the controller runs under, with its arguments (e.g. valgrind)
  std::vector<std::string> wrapper;
  // >= 0: the child drops to this user and group id (no supplementary
  // groups) before it starts the controller; needs root. A failed drop is
  // reported in start_failure.
  int as_user = -1;
  // descriptors the child closes before it starts the controller (1 for
  // standard output, 2 for standard error): a start with them closed
  std::vector<int> closed;
  // called about every watch_ms while the controller runs, with its pid,
  // until it returns false (it may send signals, read /proc/<pid>/...)
  std::function<bool(pid_t)> watch;
  int watch_ms = 2;
};
RunResult run_controller_with(const std::filesystem::path &folder,
                              const std::vector<std::string> &args, const EnvList &env,
                              const RunOptions &options);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &text);
// the names of the entries of a folder
std::set<std::string> files_in(const std::filesystem::path &folder);

#endif
