"""The HEXAPOD_WEBOTS build links: a throw-away "installation" folder holds
our stand-in as a shared library under the platform's name and place
(lib/controller/libController.so); a separate build of the project with the
option and WEBOTS_HOME pointing there builds hexapod_controller, which then
runs once against that library. Only in the plain build tree (it builds
the controller once more)."""
import os
import shutil
import subprocess

import pytest

from conftest import SANITIZED, SOURCE, run

LIBRARY = os.environ.get("HEXAPOD_TEST_SIM_LIBRARY")
GENERATOR = os.environ.get("HEXAPOD_TEST_CMAKE_GENERATOR", "Unix Makefiles")
CXX = os.environ.get("HEXAPOD_TEST_CXX_COMPILER", "c++")

pytestmark = [
    pytest.mark.skipif(SANITIZED, reason="the link test runs in the plain build tree only"
                                         " (it builds the controller once more)"),
    pytest.mark.skipif(not LIBRARY, reason="HEXAPOD_TEST_SIM_LIBRARY not set (CTest sets it)"),
]


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    work = tmp_path_factory.mktemp("platform")
    (work / "install" / "lib" / "controller").mkdir(parents=True)
    (work / "not-an-install").mkdir()
    shutil.copy(LIBRARY, work / "install" / "lib" / "controller" / "libController.so")
    return work


def env_without_home(**extra):
    env = {k: v for k, v in os.environ.items() if k != "WEBOTS_HOME"}
    env.update(extra)
    return env


# configure refuses without an installation, in one clear error; the cache
# variable wins over the environment
@pytest.mark.parametrize("home, cache, message", [
    (None, None, "HEXAPOD_WEBOTS=ON needs the simulator's install folder: set WEBOTS_HOME"),
    ("not-an-install", None, "no controller library {w}/not-an-install/lib/controller/libController.so"),
    ("install", "not-an-install", "no controller library {w}/not-an-install/lib/controller/libController.so"),
], ids=["no_webots_home", "no_library_by_environment", "no_library_by_cache"])
def test_configure_refuses(work, tmp_path, home, cache, message):
    env = env_without_home(**({"WEBOTS_HOME": str(work / home)} if home else {}))
    args = [f"-DWEBOTS_HOME={work / cache}"] if cache else []
    r = run(["cmake", "-S", SOURCE, "-B", tmp_path / "refused", "-G", GENERATOR, "-DHEXAPOD_WEBOTS=ON",
             "-DHEXAPOD_BUILD_TESTS=OFF", "-DHEXAPOD_BUILD_BENCHMARKS=OFF", *args], env=env)
    assert r.returncode != 0, "configure succeeded"
    said = " ".join((r.stdout + r.stderr).split())
    assert message.format(w=work) in said, said


@pytest.fixture(scope="module")
def built(work):
    """the switch: WEBOTS_HOME from the environment, only the controller built"""
    install = work / "install"
    r = run(["cmake", "-S", SOURCE, "-B", work / "build", "-G", GENERATOR, f"-DCMAKE_CXX_COMPILER={CXX}",
             "-DCMAKE_BUILD_TYPE=Release", "-DHEXAPOD_WEBOTS=ON", "-DHEXAPOD_BUILD_TESTS=OFF",
             "-DHEXAPOD_BUILD_BENCHMARKS=OFF"], env=env_without_home(WEBOTS_HOME=str(install)))
    assert r.returncode == 0, f"configure with WEBOTS_HOME={install} failed:\n{r.stdout}{r.stderr}"
    b = run(["cmake", "--build", work / "build", "--target", "hexapod_controller", "-j", str(os.cpu_count())])
    assert b.returncode == 0, "building hexapod_controller failed:\n" + "\n".join(b.stdout.splitlines()[-30:])
    return work / "build" / "controller" / "hexapod_controller", r.stdout


def test_configure_names_the_library(work, built):
    assert f"hexapod_controller links against {work}/install/lib/controller/libController.so" in built[1]


# the binary needs the platform library and holds none of the calls itself
def test_binary_needs_the_library_and_defines_no_calls(built):
    controller = built[0]
    needed = [line for line in run(["readelf", "-d", controller]).stdout.splitlines() if "NEEDED" in line]
    assert any("[libController.so]" in line for line in needed), needed
    symbols = run(["nm", "--defined-only", controller]).stdout.splitlines()
    defined = [s for s in symbols if " T wb_" in s]
    assert not defined, f"hexapod_controller defines {len(defined)} wb_ calls itself (the stand-in is linked in)"


# one run with no passes through the library on LD_LIBRARY_PATH, and it
# cannot start without it
def test_runs_through_the_library_and_not_without(work, built, tmp_path):
    controller = built[0]
    lib = work / "install" / "lib" / "controller"
    r = run([controller, "60"], cwd=tmp_path, env=dict(os.environ, HEXAPOD_SIM_WORLD="none", HEXAPOD_SIM_STEPS="0",
                                                      LD_LIBRARY_PATH=str(lib)))
    assert r.returncode == 0, r.stderr
    assert r.stdout.rstrip("\n") == "hexapod.txt\nRoot epsilon: 1.490116e-06\nthresh = 0.866025", r.stdout
    assert (tmp_path / "Robot_hexapod.m").read_text().rstrip("\n").split("\n")[-1] == "ylabel('RR and RR_l');", \
        "the run left no whole trace script"
    os.rename(lib / "libController.so", work / "moved.so")
    try:
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        r = subprocess.run([str(controller), "60"], cwd=tmp_path, env=env, capture_output=True, text=True)
    finally:
        os.rename(work / "moved.so", lib / "libController.so")
    assert r.returncode != 0 and "libController.so" in r.stdout + r.stderr, \
        f"without the library the controller still ran (status {r.returncode}): {r.stderr}"
