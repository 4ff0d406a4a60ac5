// The video's GL context (sim/mujoco/gl_context.h).
#include "sim/mujoco/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

namespace {

// Opens and closes the process's one EGL context. gl_open works through display, configuration,
// API and context in that order, filling the shared gl as it goes. Once the display is
// initialised, a failed step goes through gl_close, which undoes whatever part was reached and
// leaves gl empty.
struct Gl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

Gl gl;

const char *egl_error_name(EGLint code) {
  switch (code) {
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    // Also reached for EGL_SUCCESS, when a call failed without setting an error.
    default: return "EGL error";
  }
}

}  // namespace

void gl_close() {
  if (gl.display != EGL_NO_DISPLAY) {
    // Released first: EGL only marks a context that is still current for deletion, and frees it
    // once it is not.
    eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (gl.context != EGL_NO_CONTEXT) eglDestroyContext(gl.display, gl.context);
  }
  gl.display = EGL_NO_DISPLAY;
  gl.context = EGL_NO_CONTEXT;
}

// a desktop-GL context without a surface on Mesa's surfaceless platform;
// MuJoCo then renders into its own offscreen framebuffer
bool gl_open(std::string &error) {
  // An extension's function, so it is looked up at run time rather than linked.
  const auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    error = "no EGL context: EGL lacks eglGetPlatformDisplayEXT (install libegl-mesa0)";
    return false;
  }
  gl.display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (gl.display == EGL_NO_DISPLAY || !eglInitialize(gl.display, &major, &minor)) {
    error = std::string("no EGL context: no surfaceless display (") + egl_error_name(eglGetError()) +
            "; install libegl-mesa0)";
    // Cleared so that a later gl_close makes no call on a display that was not initialised.
    gl.display = EGL_NO_DISPLAY;
    return false;
  }
  // EGL_SURFACE_TYPE defaults to window configurations, so pbuffer is asked for by name. The sizes
  // are minimums.
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_DEPTH_SIZE, 24, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // No match is still a successful call, hence the test of the count.
  if (!eglChooseConfig(gl.display, attributes, &config, 1, &configs) || configs < 1) {
    error = "no EGL context: no RGB configuration with depth for desktop OpenGL";
    gl_close();
    return false;
  }
  // Must come before eglCreateContext, which makes a context of the bound API, OpenGL ES by
  // default.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "no EGL context: EGL has no desktop OpenGL";
    gl_close();
    return false;
  }
  gl.context = eglCreateContext(gl.display, config, EGL_NO_CONTEXT, nullptr);
  if (gl.context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context)) {
    // Read before gl_close, whose own EGL calls would replace the error code.
    error = std::string("no EGL context: ") + egl_error_name(eglGetError());
    gl_close();
    return false;
  }
  return true;
}
