// The GL context MuJoCo's renderer draws in for the video: EGL on Mesa's
// surfaceless platform, a desktop-GL context without a display, a window or
// a surface (MuJoCo renders into its own offscreen framebuffer). One per
// process, current on the calling thread.
#ifndef HEXAPOD_SIM_MUJOCO_GL_CONTEXT_H
#define HEXAPOD_SIM_MUJOCO_GL_CONTEXT_H

#include <string>

// make the context and make it current; false with a one-line reason
bool gl_open(std::string &error);

// the context gone; the display stays initialised (a later eglInitialize
// finds it so): its driver stays loaded, and a leak checker can still name
// the driver's own allocations at exit
void gl_close();

#endif
