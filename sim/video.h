// Offscreen video of the stand-in's physics world: MuJoCo's renderer on a
// display-less EGL context, frames piped to the ffmpeg program as H.264 MP4.
// One video per process; the stand-in calls these three hooks.
#ifndef HEXAPOD_SIM_VIDEO_H
#define HEXAPOD_SIM_VIDEO_H

#include <string>

struct PhysicsWorld;

// a frame every 32 ms of simulated time (every two 16 ms steps):
// 31.25 frames per second plays back in real time
constexpr long long VIDEO_FRAME_MS = 32;
constexpr int VIDEO_DEFAULT_WIDTH = 960;
constexpr int VIDEO_DEFAULT_HEIGHT = 540;

// how the frames are drawn. The defaults are the measured choice for
// Mesa's software renderer: shadows and multisampling each cost more than
// the rest of a frame (bench/bench_render.cpp shows the figures).
struct VideoQuality {
  bool shadows = false;  // the lights' shadows, as the world's lights ask
  int multisamples = 0;  // of the offscreen buffer (0: none)
};

// parse "WIDTHxHEIGHT" (even numbers, 16 to 4096); false with a reason
bool video_parse_size(const char *text, int &width, int &height, std::string &reason);

// start recording world into path: checks the size (nullptr for the
// default), finds ffmpeg on PATH, makes the GL context, starts ffmpeg and
// writes the first frame (the start pose). false with a one-line reason
// when any of these fails; nothing is left behind then.
// A null path renders without ffmpeg (frames are dropped), for measuring.
bool video_open(PhysicsWorld *world, const char *path, const char *size, std::string &error,
                const VideoQuality &quality = {});

// after a step that succeeded, at simulated_ms since the start: a frame
// whenever the next frame's time is reached. A failure (ffmpeg gone) is
// said once on standard error and ends the recording; the run goes on.
void video_after_step(PhysicsWorld *world, long long simulated_ms);

// end the recording: close the pipe, wait for ffmpeg, put the file in
// place. A failure is one "[sim]" line on standard error and leaves no file;
// it does not change the run's exit status.
void video_close();

#endif
