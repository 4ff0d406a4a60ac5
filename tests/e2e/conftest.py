"""End-to-end tests of the controller binary and the tools' command lines.

CTest gives each module of this folder the build's facts in the environment:
  HEXAPOD_TEST_CONTROLLER       the controller binary
  HEXAPOD_TEST_SOURCE_DIR       the source tree (its tools/ are run by path)
  HEXAPOD_TEST_BUILD_DIR        the build tree
  HEXAPOD_TEST_BUILD_TYPE       CMAKE_BUILD_TYPE
  HEXAPOD_TEST_HAVE_MUJOCO      1 where the build has the physics world
  HEXAPOD_TEST_HAVE_VIDEO       1 where it can record (MuJoCo and EGL)
  HEXAPOD_TEST_SANITIZE         1 in the sanitizer tree
  HEXAPOD_TEST_SIM_LIBRARY      the stand-in as a shared library
  HEXAPOD_TEST_CMAKE_GENERATOR, HEXAPOD_TEST_CXX_COMPILER  the build's
None is a HEXAPOD_SIM_* name, which a sweep would report as unknown. The
tools are called by their command lines, never imported."""
import os
import shutil
import subprocess
import sys

import pytest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from statelog import synthetic_log as write_synthetic_log  # noqa: E402

SOURCE = os.environ.get("HEXAPOD_TEST_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(SOURCE, "tools")
WORLD = os.path.join(SOURCE, "sim", "worlds", "hexapod.xml")


def cache_says(build, entry):
    """the value of a CMakeCache.txt entry of the build tree, or None"""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(entry + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


# run by hand (pytest tests/e2e/test_sweep.py -k NAME), the facts come from
# the plain build tree, build/, where CTest gives none
BUILD = os.environ.get("HEXAPOD_TEST_BUILD_DIR")
if BUILD is None and os.path.isfile(os.path.join(SOURCE, "build", "CMakeCache.txt")):
    BUILD = os.path.join(SOURCE, "build")
    _found = os.path.join(BUILD, "controller", "hexapod_controller")
    os.environ.setdefault("HEXAPOD_TEST_CONTROLLER", _found if os.path.exists(_found) else "")
    mujoco = cache_says(BUILD, "mujoco_DIR")
    os.environ.setdefault("HEXAPOD_TEST_HAVE_MUJOCO", "1" if mujoco and not mujoco.endswith("NOTFOUND") else "0")
    os.environ.setdefault("HEXAPOD_TEST_SANITIZE", "1" if cache_says(BUILD, "HEXAPOD_SANITIZE") == "ON" else "0")
CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
HAVE_MUJOCO = os.environ.get("HEXAPOD_TEST_HAVE_MUJOCO") == "1"
HAVE_VIDEO = os.environ.get("HEXAPOD_TEST_HAVE_VIDEO") == "1"
SANITIZED = os.environ.get("HEXAPOD_TEST_SANITIZE") == "1"

# the stand-in's settings a test starts without, whatever the caller's shell has
CLEARED = ("HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_STEPS", "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_ROBOT",
           "HEXAPOD_CONTROLLER", "HEXAPOD_SIM_GPS_VELOCITY")

needs_mujoco = pytest.mark.skipif(not HAVE_MUJOCO, reason="the build has no MuJoCo physics world")


def tool(name):
    return os.path.join(TOOLS, name)


def clean_env(**extra):
    """the environment of a run: the caller's without the stand-in's settings, plus extra"""
    env = {k: v for k, v in os.environ.items() if k not in CLEARED}
    env.update(extra)
    return env


def run(argv, **kw):
    """a command's CompletedProcess, text out and err captured, no standard input"""
    kw.setdefault("stdin", subprocess.DEVNULL)
    if "stdout" not in kw and "stderr" not in kw:
        kw["capture_output"] = True
    return subprocess.run([str(a) for a in argv], text=True, **kw)


def is_png(path):
    try:
        with open(path, "rb") as f:
            return f.read(8) == b"\x89PNG\r\n\x1a\n"
    except OSError:
        return False


def executable(path, text):
    """write a script to path, mode 755"""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return str(path)


@pytest.fixture(scope="session")
def controller():
    if not CONTROLLER:
        pytest.skip("HEXAPOD_TEST_CONTROLLER not set (CTest sets it)")
    return os.path.realpath(CONTROLLER)


@pytest.fixture
def synthetic_log(tmp_path):
    """write_synthetic_log bound to the test's folder: synthetic_log(name="state.csv", **walk)
    writes the state log of a walk with the chosen contacts, speeds, heights, ... and gives its path
    (see statelog.synthetic_log)."""
    def make(name="state.csv", **walk):
        path = tmp_path / name
        write_synthetic_log(str(path), **walk)
        return path
    return make


def which(name):
    return shutil.which(name)


def pytest_sessionfinish(session, exitstatus):
    """a module all of whose cases skip ends with status 77, which CTest
    shows as a skip (SKIP_RETURN_CODE), as the shell scripts' did"""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    stats = reporter.stats
    if stats.get("skipped") and not any(stats.get(k) for k in ("passed", "failed", "error", "xpassed", "xfailed")):
        session.exitstatus = 77


# --- make run -------------------------------------------------------------------

def make_run_env(**extra):
    """a newcomer's shell: no settings, and no make above this one (under
    make test, make would print its directory lines for the sub-make it
    takes itself for)"""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("HEXAPOD_SIM_") and k not in ("MAKELEVEL", "MAKEFLAGS", "MFLAGS")}
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def make_run():
    """make_run(*settings, **popen) runs make run in the source tree; skipped
    where Debian packages are missing, as make run would install them"""
    if not BUILD:
        pytest.skip("HEXAPOD_TEST_BUILD_DIR not set (CTest sets it)")
    if run(["bash", os.path.join(SOURCE, "tools", "setup"), "--check"]).returncode != 0:
        pytest.skip("Debian packages are missing (tools/setup --check), make run would install them")

    def make(*settings, env=None, **kw):
        return run(["make", "run", *settings], cwd=SOURCE, env=env or make_run_env(), **kw)
    return make
