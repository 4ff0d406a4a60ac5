"""The package's layers, read from its source (ast): a module imports only
its own layer and those below it, the imports have no cycle, and no module
wires another by setting its globals."""
import ast
import os

import pytest

from conftest import TOOLS

PACKAGE = os.path.join(TOOLS, "hexapod")
# lowest first; the package's own top-level modules (the commands and the
# entry points of python3 -m) are above them all
LAYERS = ["base", "io", "gait", "figures", "pages", "sweeps", "cli"]
TOP = len(LAYERS)


def modules():
    """dotted name -> path of every module of the package"""
    found = {}
    for folder, _, names in os.walk(PACKAGE):
        for name in names:
            if name.endswith(".py"):
                parts = os.path.relpath(os.path.join(folder, name), TOOLS)[:-len(".py")].split(os.sep)
                found[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = os.path.join(folder, name)
    return found


MODULES = modules()


def layer(module):
    parts = module.split(".")
    return LAYERS.index(parts[1]) if len(parts) > 2 or (len(parts) == 2 and parts[1] in LAYERS) else TOP


def package_of(module, path):
    return module if path.endswith("__init__.py") else module.rpartition(".")[0]


def imports(module, path, bound=None):
    """[(imported module, line)] of the package's modules that module imports
    anywhere in it, inside functions too; bound, a set, gets the names the
    imported modules are bound to"""
    found = []
    bound = set() if bound is None else bound
    for node in ast.walk(ast.parse(open(path).read(), path)):
        if isinstance(node, ast.Import):
            named = [a for a in node.names if a.name.split(".")[0] == "hexapod"]
            found += [(a.name, node.lineno) for a in named]
            bound.update(a.asname for a in named if a.asname)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package_of(module, path).split(".")
                base = base[:len(base) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
            elif (node.module or "").split(".")[0] == "hexapod":
                target = node.module
            else:
                continue
            for a in node.names:
                # from PACKAGE import MODULE names a module; from MODULE import NAME its module
                if f"{target}.{a.name}" in MODULES:
                    found.append((f"{target}.{a.name}", node.lineno))
                    bound.add(a.asname or a.name)
                else:
                    found.append((target, node.lineno))
    return found


GRAPH = {m: imports(m, p) for m, p in MODULES.items()}


def test_every_module_is_in_a_layer():
    assert all(m.split(".")[1] in LAYERS or m.count(".") == 1 for m in MODULES if m != "hexapod"), sorted(MODULES)
    assert {m.split(".")[1] for m in MODULES if m.count(".") > 1} == set(LAYERS)


def test_no_import_goes_up_a_layer():
    up = [f"{MODULES[m]}:{line}: {m} (layer {layer(m)}) imports {t} (layer {layer(t)})"
          for m, targets in GRAPH.items() for t, line in targets
          if t in MODULES and layer(t) > layer(m)]
    assert not up, "\n".join(up)


def test_imports_only_modules_that_exist():
    missing = [f"{MODULES[m]}:{line}: {t}" for m, targets in GRAPH.items() for t, line in targets if t not in MODULES]
    assert not missing, "\n".join(missing)


def test_no_import_cycle():
    edges = {m: sorted({t for t, _ in targets if t in MODULES and t != m and not t.startswith(m + ".")})
             for m, targets in GRAPH.items()}
    state, cycles = {}, []

    def visit(m, path):
        state[m] = "open"
        for t in edges[m]:
            if state.get(t) == "open":
                cycles.append(" -> ".join(path[path.index(t):] + [t]))
            elif t not in state:
                visit(t, path + [t])
        state[m] = "done"

    for m in sorted(edges):
        if m not in state:
            visit(m, [m])
    assert not cycles, "\n".join(cycles)


def test_no_module_sets_another_modules_global():
    set_elsewhere = []
    for m, path in MODULES.items():
        imported = set()
        imports(m, path, imported)
        for node in ast.walk(ast.parse(open(path).read(), path)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target] \
                if isinstance(node, (ast.AugAssign, ast.AnnAssign)) else []
            set_elsewhere += [f"{path}:{node.lineno}: {t.value.id}.{t.attr}" for t in targets
                              if isinstance(t, ast.Attribute) and isinstance(t.value, ast.Name)
                              and t.value.id in imported]
    assert not set_elsewhere, "\n".join(set_elsewhere)


@pytest.mark.parametrize("source", [
    "from ..sweeps import runs\n",
    "def f():\n    from ..pages import report\n",
    "from .. import commands\n",
    "import hexapod.figures.plots as plots\n",
], ids=["top-level", "inside-a-function", "a-top-level-module", "absolute"])
def test_an_upward_import_is_seen(tmp_path, source):
    """the walk sees an upward import wherever it is written"""
    path = tmp_path / "x.py"
    path.write_text(source)
    found = [t for t, _ in imports("hexapod.io.x", str(path))]
    assert found and all(layer(t) > layer("hexapod.io.x") for t in found)


# catches a child started past processes (no group of its own, unknown to
# the stop that ends every child)
def test_only_processes_imports_subprocess():
    found = [f"{path}:{node.lineno}" for m, path in MODULES.items() if m != "hexapod.base.processes"
             for node in ast.walk(ast.parse(open(path).read(), path))
             if isinstance(node, ast.Import) and any(a.name == "subprocess" for a in node.names)
             or isinstance(node, ast.ImportFrom) and node.module == "subprocess"]
    assert not found, "\n".join(found)
