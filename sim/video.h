// Offscreen video of the stand-in's physics world: MuJoCo's renderer on a
// display-less EGL context, frames piped to the ffmpeg program as H.264 MP4.
// One video per process; the stand-in calls these three hooks.
#ifndef HEXAPOD_SIM_VIDEO_H
#define HEXAPOD_SIM_VIDEO_H

#include <csignal>
#include <cstring>
#include <string>

#include "sim/run_world.h"

struct PhysicsWorld;

// a frame every 32 ms of simulated time (every two 16 ms steps):
// 31.25 frames per second plays back in real time
constexpr long long VIDEO_FRAME_MS = 32;
constexpr int VIDEO_DEFAULT_WIDTH = 960;
constexpr int VIDEO_DEFAULT_HEIGHT = 540;

// the cameras of HEXAPOD_SIM_VIDEO_CAMERA, all tracking the torso: follow
// (a 3/4 view from behind the robot's right side), side (from its right),
// top (from above, the walk to the right)
enum class VideoCamera { follow, side, top };
inline constexpr const char *VIDEO_CAMERA_NAMES[] = {"follow", "side", "top"};

// the camera named text; false when there is none of that name
inline bool video_parse_camera(const char *text, VideoCamera &camera) {
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(text, VIDEO_CAMERA_NAMES[i]) == 0) {
      camera = static_cast<VideoCamera>(i);
      return true;
    }
  return false;
}

// how the frames are drawn. The defaults are the measured choice for
// Mesa's software renderer: shadows and multisampling each cost more than
// the rest of a frame (bench/bench_render.cpp shows the figures).
struct VideoQuality {
  bool shadows = false;  // the lights' shadows, as the world's lights ask
  int multisamples = 0;  // of the offscreen buffer (0: none)
  VideoCamera camera = VideoCamera::follow;
  RunWorld world;  // written in the top right corner; nothing when its name is ""
};

// the longest ffmpeg may take no byte of a frame, or (finishing the file)
// add no byte to it, before the video is dropped: ffmpeg stopped, or alive
// and not reading, never holds the run longer than this
constexpr int VIDEO_STALL_MS = 3000;
// after a stop signal, the longest ffmpeg gets to finish the file: well
// inside the 1 s the stand-in gives a stopped run to end in order
constexpr int VIDEO_STOP_FINISH_MS = 500;

// parse "WIDTHxHEIGHT" (even numbers, 16 to 4096); false with a reason
bool video_parse_size(const char *text, int &width, int &height, std::string &reason);

// start recording world into path: checks the size (nullptr for the
// default) and what is at path (sim/own_file.h's rule), finds ffmpeg on
// PATH, makes the GL context, starts ffmpeg on a partial file of its own
// and writes the first frame (the start pose). false with a one-line reason
// when any of these fails (ffmpeg taking no frame for VIDEO_STALL_MS too);
// nothing is left behind then. stop, when given, is the stand-in's stop
// flag: once it is set, a frame ffmpeg does not take drops the video (one
// "[sim]" line; during video_open too, which then returns true without a
// recording). A null path renders without ffmpeg (frames are dropped), for
// measuring.
bool video_open(PhysicsWorld *world, const char *path, const char *size, std::string &error,
                const VideoQuality &quality = {}, const volatile std::sig_atomic_t *stop = nullptr);

// after a step that succeeded, at simulated_ms since the start: a frame
// whenever the next frame's time is reached. A failure (ffmpeg gone, or
// taking no frame for VIDEO_STALL_MS) is said once on standard error and
// ends the recording; the run goes on.
void video_after_step(PhysicsWorld *world, long long simulated_ms);

// end the recording: close the pipe, wait for ffmpeg (VIDEO_STALL_MS
// without progress at most, VIDEO_STOP_FINISH_MS after a stop), put the file
// in place. A failure is one "[sim]" line on standard error and leaves no
// file; it does not change the run's exit status.
void video_close();

// for a run about to be ended by a signal: remove the partial file and end
// ffmpeg, nothing else (async-signal-safe)
void video_abandon();

#endif
