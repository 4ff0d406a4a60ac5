"""pyproject.toml installs the package in place, offline: `import hexapod`
then works from anywhere in that Python and the tools are commands."""
import os
import shutil
import sys
import zipfile

import pytest

from hexapod.base import processes

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = ["sweep", "report", "plot-trace", "plot-gait", "gait-measures", "rerun"]


def test_editable_install_offline(tmp_path):
    venv = tmp_path / "venv"
    made = processes.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    python = venv / "bin" / "python"
    if made.returncode != 0 or processes.run([str(python), "-c", "import importlib.util as u, sys; sys.exit(not all(map(u.find_spec, ('pip', 'setuptools', 'wheel'))))"]).returncode != 0:
        pytest.skip("no venv with pip, setuptools and wheel (Debian's python3-venv, python3-pip, python3-wheel)")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONPATH", None)
    done = processes.run([str(python), "-m", "pip", "install", "--no-deps", "--no-build-isolation", "-e", TOP],
                         env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    where = processes.run([str(python), "-c", "import hexapod; print(hexapod.__file__)"], env=env, cwd=tmp_path)
    assert where.stdout.strip() == os.path.join(TOP, "tools", "hexapod", "__init__.py"), where.stderr
    for name in TOOLS:
        # each command is the tool: the usage of tools/NAME
        done = processes.run([str(venv / "bin" / name), "--help"], env=env, cwd=tmp_path)
        assert done.returncode == 0 and done.stdout.startswith(f"usage: tools/{name} "), (name, done.stderr)


# catches a file the package reads beside its modules (the pages' templates,
# the replay's view) left out of pyproject.toml's package data: a wheel
# installed elsewhere than in place would have no pages
def test_a_wheel_carries_the_package_data(tmp_path):
    python = "/usr/bin/python3"
    if processes.run([python, "-c", "import setuptools, wheel, pip"]).returncode != 0:
        pytest.skip("no pip, setuptools and wheel in the system's python3 (python3-pip, python3-wheel)")
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    build = tmp_path / "build"
    # a copy of the sources: setuptools writes its build folders beside them
    shutil.copytree(TOP, tmp_path / "src", ignore=lambda folder, names: [
        n for n in names if n in (".git", "build", "build-asan", "build-fuzz", "out", "__pycache__")
        or n.endswith(".egg-info")])
    done = processes.run([python, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "-w", str(build),
                          str(tmp_path / "src")], env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    wheel, = build.glob("*.whl")
    held = set(zipfile.ZipFile(wheel).namelist())
    package = os.path.join(TOP, "tools")
    data = [os.path.relpath(os.path.join(folder, n), package) for folder, _, names in os.walk(os.path.join(package, "hexapod"))
            for n in names if n.endswith((".html", ".js"))]
    assert data and not [d for d in data if d not in held], sorted(set(data) - held)
