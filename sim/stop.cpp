// Stopping a run (sim/stop.h). A stop signal ends the run as the simulator
// ends it: the next wb_robot_step returns -1. The handlers do not restart
// calls, so a controller blocked in an open or a write (a FIFO or a pipe
// nobody reads) gets it back as failed; while the run ends, a tick interrupts
// any call that blocks again, and a run not ended 1 s after the signal is
// ended by that signal, as the simulator would kill it.
#include "sim/stop.h"

#include <unistd.h>

#include <csignal>
#include <ctime>

#include "sim/engine.h"

namespace {

// after a stop signal: blocked calls are interrupted every STOP_TICK_MS, and
// a run still going STOP_TICKS ticks (1 s) after the signal is ended by it
constexpr long STOP_TICK_MS = 100;
constexpr int STOP_TICKS = 10;

// the first stop signal's number, 0 until one arrives
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t stop_ticks = 0;
timer_t stop_timer{};
volatile std::sig_atomic_t stop_timer_ready = 0;
// set once a video is being recorded: the fallback abandons it
volatile std::sig_atomic_t video_recording = 0;

void on_stop_signal(int number) {
  if (stop_requested != 0) return;
  stop_requested = number;
  if (stop_timer_ready) {
    itimerspec tick{};
    tick.it_value.tv_nsec = tick.it_interval.tv_nsec = STOP_TICK_MS * 1000000L;
    timer_settime(stop_timer, 0, &tick, nullptr);
  }
}

void on_stop_tick(int) {
  stop_ticks = stop_ticks + 1;
  if (stop_ticks < STOP_TICKS) return;
  static constexpr char message[] = "[sim] the run did not end within 1 s of the stop signal: ending it\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  const int number = stop_requested;
  // the video's partial file goes too: the run ends without its cleanup
  if (video_recording) video_abandon();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}

}  // namespace

void stop_install() {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  stop_timer_ready = timer_create(CLOCK_MONOTONIC, &event, &stop_timer) == 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns on the signal
  action.sa_handler = on_stop_tick;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = on_stop_signal;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

int stop_signal() { return stop_requested; }

const volatile std::sig_atomic_t *stop_flag() { return &stop_requested; }

void stop_abandons_video() { video_recording = 1; }
