"""pyproject.toml installs the package in place, offline: `import hexapod`
then works from anywhere in that Python and the tools are commands."""
import os
import sys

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
