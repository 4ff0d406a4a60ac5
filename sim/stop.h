// Stopping a run: SIGINT, SIGTERM or SIGHUP end it as the simulator ends it
// (the next wb_robot_step returns -1), and a run that has not ended 1 s after
// the signal is ended by that signal, its video's partial file removed on the
// way out (the one async-signal-safe path: sim/engine.h's video_abandon).
#ifndef HEXAPOD_SIM_STOP_H
#define HEXAPOD_SIM_STOP_H

#include <csignal>

// the handlers of the stop signals and the 100 ms tick after one
void stop_install();

// the first stop signal's number, 0 until one arrives
int stop_signal();

// the same as a flag the video's waits look at (sim/engine.h's video_open)
const volatile std::sig_atomic_t *stop_flag();

// from now on (a video is being recorded) the fallback abandons the video
void stop_abandons_video();

#endif
