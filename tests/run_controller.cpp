// Child-process runner for the end-to-end tests; see run_controller.h.
#include "tests/run_controller.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts a program in a forked child and turns what it leaves behind into a RunResult. Arguments
// and environment are built before the fork; the child redirects its streams, may change user, and
// execs. The parent optionally signals or watches it, reaps it, and then reads the captured
// streams and a pipe that carries any start failure. The temporary folder holding the captures
// lives only as long as the call, so they are copied into the result first.
extern char **environ;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hexapod-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restores the owner's rights in case a test took them away, since entries cannot be unlinked
  // from a read-only folder. The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields "", the same as an empty one.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::set<std::string> files_in(const std::filesystem::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

RunResult run_controller(const std::filesystem::path &folder, const std::vector<std::string> &args,
                         const EnvList &env, SignalAfter interrupt) {
  RunOptions options;
  options.interrupt = interrupt;
  return run_controller_with(folder, args, env, options);
}

namespace {

// what a child that never reached the controller tells its parent
struct StartFailure {
  char step[16];
  int error;
};

// Saves errno before write can change it. Uses _exit so the forked copy runs none of the parent's
// exit handlers and flushes none of its buffered output.
[[noreturn]] void child_failed(int report, const char *step, int code) {
  StartFailure failure{};
  std::strncpy(failure.step, step, sizeof failure.step - 1);
  failure.error = errno;
  [[maybe_unused]] const ssize_t n = write(report, &failure, sizeof failure);
  _exit(code);
}

}  // namespace

RunResult run_controller_with(const std::filesystem::path &folder,
                              const std::vector<std::string> &args, const EnvList &env,
                              const RunOptions &options) {
  // Kept apart from folder, so tests that list or expect an empty folder don't see the captures.
  TempDir capture;
  const std::string out_path = (capture.path / "stdout").string();
  const std::string err_path = (capture.path / "stderr").string();

  std::vector<std::string> arg_storage(options.wrapper);
  arg_storage.emplace_back(HEXAPOD_CONTROLLER_PATH);
  arg_storage.insert(arg_storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // Pointers are taken only once arg_storage is complete, because growing it could move the
  // strings. Wrapper {"valgrind"} and args {"60"} give valgrind, the controller path, 60, null.
  for (auto &a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // the child's environment: ours without any HEXAPOD_SIM_*, then env
  std::vector<std::string> env_storage;
  bool world_set = false;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "HEXAPOD_SIM_", 12) != 0) env_storage.emplace_back(*e);
  for (const auto &[name, value] : env) {
    env_storage.push_back(name + "=" + value);
    if (name == "HEXAPOD_SIM_WORLD") world_set = true;
  }
  if (!world_set) env_storage.emplace_back("HEXAPOD_SIM_WORLD=none");
  std::vector<char *> envp;
  for (auto &e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // a close-on-exec pipe: empty when the controller started, else the
  // step that failed and its errno
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(report[0]);
    // Opened before the user change: mkdtemp's folder admits only its owner.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) child_failed(report[1], "open", 126);
    if (options.as_user >= 0) {
      const auto id = static_cast<uid_t>(options.as_user);
      // Groups go first and the user id last, since setuid gives up the root rights the other two
      // calls need.
      if (setgroups(0, nullptr) != 0) child_failed(report[1], "setgroups", 126);
      if (setgid(id) != 0) child_failed(report[1], "setgid", 126);
      if (setuid(id) != 0) child_failed(report[1], "setuid", 126);
    }
    if (chdir(folder.c_str()) != 0) child_failed(report[1], "chdir", 126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Comes after the dup2 calls, which would otherwise reopen a descriptor listed here.
    for (const int fd : options.closed) close(fd);
    if (options.wrapper.empty())
      execve(argv[0], argv.data(), envp.data());
    else
      execvpe(argv[0], argv.data(), envp.data());  // the wrapper is looked up in PATH
    // Reached only when exec fails. With a wrapper, that means the wrapper itself did not start.
    child_failed(report[1], "execve", 127);
  }
  // Without this the parent would hold a write end itself, and its read below would never see end
  // of file after a successful start.
  close(report[1]);
  if (options.interrupt.signal != 0) {
    usleep(static_cast<useconds_t>(options.interrupt.milliseconds) * 1000);
    // The child has not been reaped yet, so its pid cannot have been reused.
    kill(pid, options.interrupt.signal);
  }
  int status = 0;
  bool watching = static_cast<bool>(options.watch);
  while (true) {
    // While watching, this returns 0 for a running child and the loop polls; once watch returns
    // false, it blocks until the end.
    const pid_t done = waitpid(pid, &status, watching ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) continue;  // interrupted: wait again
    watching = options.watch(pid);
    if (watching) usleep(static_cast<useconds_t>(options.watch_ms) * 1000);
  }
  RunResult result;
  // An exit code of 2 stays 2; death by SIGKILL (9) gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  StartFailure failure{};
  if (read(report[0], &failure, sizeof failure) == static_cast<ssize_t>(sizeof failure)) {
    result.start_failure = std::string(failure.step) + ": " + std::strerror(failure.error);
    result.start_errno = failure.error;
  }
  close(report[0]);
  return result;
}
