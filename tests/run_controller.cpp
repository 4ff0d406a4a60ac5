// Child-process runner for the end-to-end tests; see run_controller.h.
#include "tests/run_controller.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hexapod-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

RunResult run_controller(const std::filesystem::path &folder, const std::vector<std::string> &args,
                         const EnvList &env, SignalAfter interrupt) {
  TempDir capture;
  const std::string out_path = (capture.path / "stdout").string();
  const std::string err_path = (capture.path / "stderr").string();

  std::vector<std::string> arg_storage{HEXAPOD_CONTROLLER_PATH};
  arg_storage.insert(arg_storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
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

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (interrupt.signal != 0) {
    usleep(static_cast<useconds_t>(interrupt.milliseconds) * 1000);
    kill(pid, interrupt.signal);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  RunResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
