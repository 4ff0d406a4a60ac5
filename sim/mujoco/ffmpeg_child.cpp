// The ffmpeg child of the video (sim/mujoco/ffmpeg_child.h).
#include "sim/mujoco/ffmpeg_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/engine.h"

extern char **environ;

namespace {

// the encoder's speed against size trade-off; the frames are simple and
// the encoder runs beside the renderer, so a fast preset keeps up
constexpr const char *X264_PRESET = "veryfast";
// 125/4 = 31.25 frames per second = one frame per VIDEO_FRAME_MS
constexpr const char *FRAME_RATE = "125/4";
static_assert(VIDEO_FRAME_MS == 32, "FRAME_RATE is one frame per VIDEO_FRAME_MS");
// how often a wait for ffmpeg to end looks again
constexpr long FINISH_POLL_MS = 5;

using Clock = std::chrono::steady_clock;

// the one child: ffmpeg reads frames from pipe_fd; its standard error goes
// to stderr_fd, kept for the failure line
struct Child {
  pid_t pid = -1;
  int pipe_fd = -1;
  int stderr_fd = -1;
  const volatile std::sig_atomic_t *stop = nullptr;  // the stand-in's stop flag, if any
  bool stop_seen = false;             // the flag was found set: waits end by stop_deadline
  Clock::time_point stop_deadline{};  // VIDEO_STOP_FINISH_MS after that
};

Child child;
// the child for ffmpeg_abandon, which runs in a signal handler
volatile pid_t abandon_pid = -1;

// a wait for ffmpeg's deadline: deadline, or sooner once a stop signal has
// come (VIDEO_STOP_FINISH_MS for whatever waits remain, all of them)
Clock::time_point bounded(Clock::time_point deadline) {
  if (!child.stop_seen && child.stop != nullptr && *child.stop != 0) {
    child.stop_seen = true;
    child.stop_deadline = Clock::now() + std::chrono::milliseconds(VIDEO_STOP_FINISH_MS);
  }
  return child.stop_seen ? std::min(deadline, child.stop_deadline) : deadline;
}

long long ms_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}


// the ffmpeg program on PATH, "" when there is none
// the last line ffmpeg wrote on its standard error, "" when none
std::string ffmpeg_message() {
  if (child.stderr_fd < 0) return "";
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  while ((n = pread(child.stderr_fd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  const auto last = text.find_last_of("\r\n");
  return last == std::string::npos ? text : text.substr(last + 1);
}

// ffmpeg's end: its pid waited for, or -1 with errno. It gets VIDEO_STALL_MS
// in which the partial file does not grow, and VIDEO_STOP_FINISH_MS from
// a stop signal on; past that it is killed and *late set.
pid_t wait_for_ffmpeg(int growing_fd, int &status, bool &late) {
  late = false;
  off_t size = -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(VIDEO_STALL_MS);
  while (true) {
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done != 0 && !(done < 0 && errno == EINTR)) return done;
    struct stat info {};
    if (growing_fd >= 0 && fstat(growing_fd, &info) == 0 && info.st_size != size) {
      size = info.st_size;
      deadline = Clock::now() + std::chrono::milliseconds(VIDEO_STALL_MS);
    }
    if (ms_until(bounded(deadline)) <= 0) break;
    const timespec pause{0, FINISH_POLL_MS * 1000000L};
    nanosleep(&pause, nullptr);
  }
  late = true;
  kill(child.pid, SIGKILL);
  pid_t done;
  while ((done = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return done;
}

}  // namespace

std::string ffmpeg_find() {
  const char *path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::string::size_type start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/ffmpeg";
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}


// write all of data to the non-blocking pipe, waiting in poll while it is
// full, VIDEO_STALL_MS without progress at most, and from a stop signal on
// what is left of VIDEO_STOP_FINISH_MS. The signal interrupts the wait (the
// stand-in's handlers do not restart calls, and its stop ticks come every
// 100 ms after). A reader that
// has gone raises SIGPIPE, which would end the whole run: it is blocked
// around the write and a SIGPIPE raised here is taken back.
FrameSent ffmpeg_send(const unsigned char *data, std::size_t size) {
  const int fd = child.pipe_fd;
  sigset_t pipe_only, saved, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  FrameSent sent = FrameSent::whole;
  int saved_errno = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(VIDEO_STALL_MS);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      deadline = Clock::now() + std::chrono::milliseconds(VIDEO_STALL_MS);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      const long long left = ms_until(bounded(deadline));
      if (left <= 0) {
        sent = child.stop_seen ? FrameSent::stopped : FrameSent::stalled;
        break;
      }
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, static_cast<int>(left));  // EINTR: looked at again above
      continue;
    }
    sent = FrameSent::failed;
    saved_errno = n < 0 ? errno : EIO;
    break;
  }
  if (saved_errno == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = saved_errno;
  return sent;
}

// why a frame that was not sent drops the video
std::string ffmpeg_not_sent(FrameSent sent) {
  switch (sent) {
    case FrameSent::stalled: {
      char text[64];
      std::snprintf(text, sizeof text, "ffmpeg took no frame for %g s", VIDEO_STALL_MS / 1000.0);
      return text;
    }
    case FrameSent::stopped: return "stopped by signal while ffmpeg was not taking frames";
    default: return std::string("ffmpeg stopped reading frames: ") + std::strerror(errno);
  }
}

// start ffmpeg reading raw frames from a pipe; its argv is an array (no
// shell), the output file one element of it
bool ffmpeg_start(const std::string &program, int width, int height, const std::string &file, std::string &error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("no pipe to ffmpeg: ") + std::strerror(errno);
    return false;
  }
  // room for a frame in the pipe lets ffmpeg encode while the next renders;
  // the run never waits on the pipe but in poll, with a bound
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  child.stderr_fd = memfd_create("ffmpeg-stderr", MFD_CLOEXEC);

  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // "file:" keeps a name with ':' or a leading '-' a plain file name
  const std::string output = "file:" + file;
  const char *argv[] = {
      program.c_str(), "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
      "-video_size", size.c_str(), "-framerate", FRAME_RATE, "-i", "pipe:0", "-an", "-c:v", "libx264",
      "-preset", X264_PRESET, "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4",
      // -y: the partial file is ours, made a moment ago
      "-y", output.c_str(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (child.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, child.stderr_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // its own process group, so that a terminal's Ctrl-C reaches only the run,
  // which then ends in order and closes the video; default signal handling
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  const int status = posix_spawn(&child.pid, program.c_str(), &actions, &attributes,
                                 const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[0]);
  if (status != 0) {
    close(fds[1]);
    if (child.stderr_fd >= 0) close(child.stderr_fd);
    child.stderr_fd = -1;
    child.pid = -1;
    error = "cannot start " + program + ": " + std::strerror(status);
    return false;
  }
  child.pipe_fd = fds[1];
  abandon_pid = child.pid;
  return true;
}

// close the pipe and wait for ffmpeg; "" when it ended with status 0,
// else why not. drop: the file is not wanted, ffmpeg is killed at once.
std::string ffmpeg_finish(bool drop, int growing_fd) {
  if (child.pipe_fd >= 0) close(child.pipe_fd);
  child.pipe_fd = -1;
  std::string failure;
  if (child.pid > 0) {
    int status = 0;
    bool late = drop;
    if (drop) kill(child.pid, SIGKILL);
    pid_t done;
    if (drop) {
      while ((done = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
      }
    } else {
      done = wait_for_ffmpeg(growing_fd, status, late);
    }
    if (drop) {
      // the caller's reason is the video's
    } else if (late) {
      failure = child.stop_seen ? "stopped by signal before ffmpeg had finished the file"
                           : ffmpeg_not_sent(FrameSent::stalled) + " (finishing the file)";
    } else if (done < 0)
      failure = std::string("cannot wait for ffmpeg: ") + std::strerror(errno);
    else if (WIFSIGNALED(status))
      failure = "ffmpeg was killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
      failure = "ffmpeg exited with status " + std::to_string(WEXITSTATUS(status));
    if (!failure.empty()) {
      const std::string message = ffmpeg_message();
      if (!message.empty()) failure += ": " + message;
    }
  }
  child.pid = -1;
  abandon_pid = -1;
  if (child.stderr_fd >= 0) close(child.stderr_fd);
  child.stderr_fd = -1;
  return failure;
}

void ffmpeg_reset(const volatile std::sig_atomic_t *stop) {
  child = Child{};
  child.stop = stop;
}

bool ffmpeg_running() { return child.pid > 0; }

void ffmpeg_abandon() {
  if (abandon_pid > 0) kill(abandon_pid, SIGKILL);
}
