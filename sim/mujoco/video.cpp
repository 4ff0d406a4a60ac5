// Offscreen video of the MuJoCo world: a GL context without a display
// (sim/mujoco/gl_context.h), MuJoCo's renderer drawing into its
// offscreen buffer, and raw RGB frames sent to the ffmpeg child
// (sim/mujoco/ffmpeg_child.h), which encodes them as H.264 in an MP4 file.
//
// State: while a recording runs (video.active), ffmpeg takes frames of
// width x height x 3 bytes, top row first, and writes the partial file the
// stand-in claimed (video.file: sim/own_file.h's OwnPartialFile);
// frames_written frames have been sent, frame k showing the world at
// k * VIDEO_FRAME_MS of simulated time. A frame ffmpeg takes no byte of for
// VIDEO_STALL_MS, or any after a stop signal, drops the video. The partial
// file stays locked by this run until the end, and the claimed name held
// (another run naming it is refused). Only when ffmpeg ends with status 0 is
// the partial file renamed to that name; any failure removes it (and the
// empty file the claim made at the name), so a file there is complete.
// Rendering never writes the simulation state; of the model it sets only
// visual settings (the offscreen buffer's size, multisampling, shadows, the
// top camera's headlight).
#include "sim/engine.h"

#include <mujoco/mujoco.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/mujoco/ffmpeg_child.h"
#include "sim/mujoco/gl_context.h"
#include "sim/mujoco/world.h"
#include "sim/own_file.h"

namespace {

// every line of ours on standard error starts so
constexpr const char *MESSAGE_PREFIX = "[sim] ";
// the cameras of VideoCamera, in its order: distance to the torso (m),
// azimuth and elevation (degrees; azimuth 0 looks along +x, 90 along +y).
// follow: a 3/4 view from behind the robot's right side; side: from its
// right, the walk to the right; top: straight down (a hair off, so that
// the image's up is +y), the walk to the right
constexpr struct {
  double distance, azimuth, elevation;
} CAMERAS[] = {{1.3, 45.0, -22.0}, {1.5, 90.0, -8.0}, {1.7, 90.0, -89.0}};
constexpr double PI = 3.14159265358979323846;
// the body the camera follows
constexpr const char *TRACKED_BODY = ROBOT_TORSO_NAME;
// the most geoms one scene holds (the flat world has 20)
constexpr int SCENE_MAX_GEOMS = 1000;


struct Video {
  bool active = false;
  // the claimed file: ffmpeg writes file.partial (file.fd), renamed to
  // file.path at the end; file.held holds that name until then
  OwnPartialFile file;
  int width = 0, height = 0;
  bool render_only = false;  // no ffmpeg: frames are rendered and dropped
  std::string caption;       // the top left corner's after the time (VideoQuality's), or ""
  std::string world_label;   // the top right corner's ("world rough, seed 1"), or ""
  long long frames_written = 0;
  // MuJoCo's rendering state (its GL context: sim/mujoco/gl_context.h)
  mjvScene scene{};
  mjvCamera camera{};
  mjvOption option{};
  mjrContext gl{};
  bool renderer_made = false;  // scene and gl hold MuJoCo's allocations
  std::vector<unsigned char> rgb;      // as read, bottom row first
  std::vector<unsigned char> flipped;  // as sent, top row first
};

Video video;
// the partial file and the empty file made at the video's name, for
// video_abandon, which runs in a signal handler
char abandon_partial[4096];
volatile std::sig_atomic_t abandon_ready = 0;
char abandon_made[4096];
volatile std::sig_atomic_t abandon_made_ready = 0;

void say(const std::string &text) {
  std::fprintf(stderr, "%s%s\n", MESSAGE_PREFIX, text.c_str());
  std::fflush(stderr);
}

// The headlight shines from the camera along its view. The top camera looks
// straight down, so the headlight meets the ground head-on, where the follow
// camera's meets it at a glancing 22 degrees: added to the world's own light
// above, it washed the rough world's grey ground and the torso out to white,
// and its highlight sat in the middle of every frame. From above it gives
// the ground what it gives it in the follow view (its diffuse light times
// the sine of that angle) and no highlight; the world's lights are left as
// they are (their highlights on the bumps show their shape).
void dim_headlight_from_above(mjModel *m) {
  const auto glancing =
      static_cast<float>(std::sin(-CAMERAS[static_cast<int>(VideoCamera::follow)].elevation * PI / 180.0));
  for (int i = 0; i < 3; ++i) {
    m->vis.headlight.diffuse[i] *= glancing;
    m->vis.headlight.specular[i] = 0.0f;
  }
}

// MuJoCo's scene, camera and offscreen buffer of the requested size
bool renderer_open(World *world, const VideoQuality &quality, std::string &error) {
  mjModel *m = world->model;
  m->vis.quality.offsamples = quality.multisamples;
  if (!quality.shadows)
    for (int i = 0; i < m->nlight; ++i) m->light_castshadow[i] = 0;
  if (quality.camera == VideoCamera::top) dim_headlight_from_above(m);
  // the offscreen buffer's size comes from the model's visual settings
  m->vis.global.offwidth = std::max(m->vis.global.offwidth, video.width);
  m->vis.global.offheight = std::max(m->vis.global.offheight, video.height);

  mjv_defaultOption(&video.option);
  mjv_defaultScene(&video.scene);
  mjv_makeScene(m, &video.scene, SCENE_MAX_GEOMS);
  mjr_defaultContext(&video.gl);
  mjr_makeContext(m, &video.gl, mjFONTSCALE_150);
  video.renderer_made = true;
  if (video.gl.offWidth < video.width || video.gl.offHeight < video.height) {
    error = "the offscreen buffer is only " + std::to_string(video.gl.offWidth) + "x" +
            std::to_string(video.gl.offHeight);
    return false;
  }
  mjr_setBuffer(mjFB_OFFSCREEN, &video.gl);

  mjv_defaultCamera(&video.camera);
  const int torso = mj_name2id(m, mjOBJ_BODY, TRACKED_BODY);
  video.camera.type = mjCAMERA_TRACKING;
  video.camera.trackbodyid = torso >= 0 ? torso : (m->nbody > 1 ? 1 : 0);
  const auto &view = CAMERAS[static_cast<int>(quality.camera)];
  video.camera.distance = view.distance;
  video.camera.azimuth = view.azimuth;
  video.camera.elevation = view.elevation;
  // the tracking camera starts on the body, not glides to it
  const double *com = world->data->subtree_com + 3 * video.camera.trackbodyid;
  for (int i = 0; i < 3; ++i) video.camera.lookat[i] = com[i];

  const std::size_t bytes = static_cast<std::size_t>(video.width) * static_cast<std::size_t>(video.height) * 3;
  video.rgb.assign(bytes, 0);
  video.flipped.assign(bytes, 0);
  return true;
}

void renderer_close() {
  if (video.renderer_made) {
    mjr_freeContext(&video.gl);
    mjv_freeScene(&video.scene);
  }
  video.renderer_made = false;
  video.rgb.clear();
  video.flipped.clear();
}

// the claimed file as the video's: its names kept for video_abandon
void take_claim(const OwnPartialFile &claimed) {
  video.file = claimed;
  if (video.file.partial.size() < sizeof abandon_partial) {
    std::memcpy(abandon_partial, video.file.partial.c_str(), video.file.partial.size() + 1);
    abandon_ready = 1;
  }
  if (video.file.made && video.file.path.size() < sizeof abandon_made) {
    std::memcpy(abandon_made, video.file.path.c_str(), video.file.path.size() + 1);
    abandon_made_ready = 1;
  }
}

// the claim given up: the partial file gone (unless renamed into place),
// the name no more held (the empty file made there gone, unless the video is
// there now), the partial file closed
void release_claim() {
  abandon_ready = 0;
  abandon_made_ready = 0;
  own_file_give_up(video.file);
  video.file = OwnPartialFile{};
}

// --- frames -------------------------------------------------------------------

// draw the world at simulated_ms and send the frame to ffmpeg
FrameSent render_frame(World *world, long long simulated_ms) {
  const mjrRect viewport{0, 0, video.width, video.height};
  mjv_updateScene(world->model, world->data, &video.option, nullptr, &video.camera, mjCAT_ALL,
                  &video.scene);
  mjr_render(viewport, &video.scene, &video.gl);
  char text[120];
  std::snprintf(text, sizeof text, "t = %lld.%03lld s%s%s", simulated_ms / 1000, simulated_ms % 1000,
                video.caption.empty() ? "" : "    ", video.caption.c_str());
  mjr_overlay(mjFONT_SHADOW, mjGRID_TOPLEFT, viewport, text, nullptr, &video.gl);
  if (!video.world_label.empty())
    mjr_overlay(mjFONT_SHADOW, mjGRID_TOPRIGHT, viewport, video.world_label.c_str(), nullptr, &video.gl);
  mjr_readPixels(video.rgb.data(), nullptr, viewport, &video.gl);
  video.frames_written += 1;
  if (video.render_only) return FrameSent::whole;

  // GL reads bottom row first; the video starts at the top
  const std::size_t row = static_cast<std::size_t>(video.width) * 3;
  for (int y = 0; y < video.height; ++y)
    std::memcpy(video.flipped.data() + static_cast<std::size_t>(y) * row,
                video.rgb.data() + static_cast<std::size_t>(video.height - 1 - y) * row, row);
  return ffmpeg_send(video.flipped.data(), video.flipped.size());
}

// end the recording; failure: why the file is not there ("" when it is);
// drop: ffmpeg is not waited for (it stalled, or the run was stopped)
void finish(const std::string &reason, bool drop = false) {
  std::string failure = reason;
  if (!video.render_only) {
    const std::string ffmpeg = ffmpeg_finish(drop, video.file.fd);
    if (!ffmpeg.empty()) failure = ffmpeg;  // ffmpeg's own reason says more
    // renamed while the name and the partial file are both held
    abandon_made_ready = 0;
    std::string not_put;
    if (failure.empty() &&
        !own_file_put_in_place(video.file.held, video.file.partial, video.file.path, VIDEO_FILE, not_put))
      failure = not_put;
    if (failure.empty()) {
      video.file.partial.clear();  // renamed: nothing to remove
      video.file.made = false;
    }
    const std::string path = video.file.path;
    release_claim();
    if (!failure.empty()) say("video " + path + " not written: " + failure);
  }
  renderer_close();
  gl_close();
  video.active = false;
}

// a run that ends by exit() without wb_robot_cleanup (an integrator fault)
// still gets its video, up to that point; one that ends inside video_open
// (an engine error making the renderer) leaves nothing of the claim
void close_at_exit() {
  if (video.active)
    video_close();
  else
    release_claim();
}

}  // namespace

bool video_open(World *world, const OwnPartialFile *claimed, int width, int height, std::string &error,
                const VideoQuality &quality, const volatile std::sig_atomic_t *stop) {
  if (video.active) {
    error = "a video is being recorded already";
    if (claimed != nullptr) own_file_give_up(*claimed);
    return false;
  }
  video = Video{};
  ffmpeg_reset(stop);
  video.render_only = claimed == nullptr;
  if (!video.render_only) take_claim(*claimed);
  static const bool registered = std::atexit(close_at_exit) == 0;
  (void)registered;
  video.width = width;
  video.height = height;
  // what has been made so far is undone on a failure
  const auto refuse = [&](const std::string &reason) {
    if (ffmpeg_running()) ffmpeg_finish(true, video.file.fd);
    release_claim();
    renderer_close();
    gl_close();
    video.active = false;
    error = reason;
    return false;
  };

  // 1. ffmpeg
  std::string ffmpeg;
  if (!video.render_only) {
    ffmpeg = ffmpeg_find();
    if (ffmpeg.empty()) return refuse("no ffmpeg program on PATH (install ffmpeg)");
  }

  // 2. the GL context and MuJoCo's renderer (an engine error there ends the
  // process, and the claim goes at its exit)
  std::string reason;
  if (!gl_open(reason) || !renderer_open(world, quality, reason)) return refuse(reason);
  video.caption = quality.caption;
  if (!world->shown_name.empty())
    video.world_label = "world " + world->shown_name +
                        (world->seeded ? ", seed " + std::to_string(world->seed) : "");

  // 3. ffmpeg on the partial file, and the start pose as the first frame
  if (!video.render_only && !ffmpeg_start(ffmpeg, video.width, video.height, video.file.partial, reason))
    return refuse(reason);
  video.active = true;
  const FrameSent sent = render_frame(world, 0);
  if (sent == FrameSent::stopped) {
    // the run ends at its next step: in order, without the video
    finish(ffmpeg_not_sent(sent), true);
    return true;
  }
  if (sent == FrameSent::stalled) return refuse(ffmpeg_not_sent(sent));
  if (sent == FrameSent::failed) {
    reason = std::strerror(errno);
    const std::string failure = ffmpeg_finish(false, video.file.fd);
    return refuse(failure.empty() ? reason : failure);
  }
  return true;
}

void video_after_step(World *world, long long simulated_ms) {
  if (!video.active || simulated_ms < video.frames_written * VIDEO_FRAME_MS) return;
  const FrameSent sent = render_frame(world, simulated_ms);
  if (sent != FrameSent::whole) finish(ffmpeg_not_sent(sent), sent != FrameSent::failed);
}

void video_close() {
  if (video.active) finish("");
}

void video_abandon() {
  if (abandon_ready) unlink(abandon_partial);
  abandon_ready = 0;
  if (abandon_made_ready) unlink(abandon_made);
  abandon_made_ready = 0;
  ffmpeg_abandon();
}
