// The video's encoder: the ffmpeg program as a child process reading raw RGB
// frames from a non-blocking pipe and writing H.264 in an MP4 file. One child
// per process. No wait on it is unbounded: a frame ffmpeg takes no byte of
// for VIDEO_STALL_MS, or (finishing) a file that does not grow for as long,
// gives up on it, and after a stop signal every wait ends within
// VIDEO_STOP_FINISH_MS of it.
#ifndef HEXAPOD_SIM_MUJOCO_FFMPEG_CHILD_H
#define HEXAPOD_SIM_MUJOCO_FFMPEG_CHILD_H

#include <csignal>
#include <cstddef>
#include <string>

// what became of a frame sent to ffmpeg
enum class FrameSent {
  whole,
  failed,   // a write failed (errno set): ffmpeg has gone
  stalled,  // ffmpeg took no byte for VIDEO_STALL_MS
  stopped,  // a stop signal came while ffmpeg was not taking it
};

// the ffmpeg program on PATH, "" when there is none
std::string ffmpeg_find();

// forget any earlier child; stop, when given, is the stand-in's stop flag
void ffmpeg_reset(const volatile std::sig_atomic_t *stop);

// start program reading width x height frames, writing file (ours: it is
// replaced); false with a one-line reason
bool ffmpeg_start(const std::string &program, int width, int height, const std::string &file, std::string &error);

// whether a child has been started and not yet finished
bool ffmpeg_running();

// one frame, all of its bytes; SIGPIPE from a reader that has gone is taken
// back, not left to end the run
FrameSent ffmpeg_send(const unsigned char *data, std::size_t size);

// why a frame that was not sent drops the video (errno for failed)
std::string ffmpeg_not_sent(FrameSent sent);

// close the pipe and wait for ffmpeg, as long as growing_fd (the file it
// writes) grows; "" when it ended with status 0, else why not, with its last
// line on standard error. drop: the file is not wanted, ffmpeg is killed at
// once.
std::string ffmpeg_finish(bool drop, int growing_fd);

// for a run about to be ended by a signal: kill the child (async-signal-safe)
void ffmpeg_abandon();

#endif
