"""The worlds of a sweep as --worlds names them and as its table and
folders write them: a world's name, a model file or a world by parameter
(NAME:KEY=VALUE[,KEY=VALUE]..., docs/reference-worlds.md: a family's keys
and the keys every world takes, flat:cone=elliptic too) with at most one
START:STOP:STEP range, counted exactly in decimal."""

import decimal
import os
import re

from . import ranges
from .errors import UsageError

# the most values of one list or range (phases, seeds, a parameter's range)
MAX_PHASES = 10000
# a world name as the stand-in looks it up in its worlds folder
WORLD_NAME = re.compile(r"^[a-z0-9_]+$")
# a world by parameter, NAME:KEY=VALUE[,KEY=VALUE]... (docs/reference-worlds.md)
PARAMETER_WORLD = re.compile(r"^[a-z0-9_]+:")
# a KEY=VALUE after a comma continues the parameter world before it
KEY_VALUE = re.compile(r"^[a-z_]+=")
DECIMAL = re.compile(r"^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)$")
# each family's own keys, in the order the stand-in writes them
# (sim/world_files.cpp); a key of the same name as one every world takes is
# the family's (ice's friction)
FAMILY_KEYS = {"slope": ("angle",), "rough": ("height", "seed"), "steps": ("height",), "ice": ("friction",),
               "payload": ("mass",), "gap": ("width",), "blocks": ("height", "seed")}
# the keys every world takes (the robot's form and the contact model), in
# the order a world's label writes them after its family's, each with its
# default (None: the model's own, which no value names): a key at its
# default is no part of the world's name
FORM_KEYS = {"robot": "servo", "cone": None, "impratio": None, "friction": None, "damping_scale": "1",
             "armature_scale": "1", "torque_scale": "1"}


class World:
    """one world of a sweep: its label in the table (the world's whole text),
    its HEXAPOD_SIM_WORLD setting and its seed; grid is False for the
    single-world layout. A parameter world has its family and its
    parameters, [(key, value text)] in the order given."""

    def __init__(self, label, setting, seed=None, grid=True, family=None, parameters=()):
        self.label = label
        self.setting = setting
        self.seed = seed
        self.grid = grid
        self.family = family
        self.parameters = list(parameters)
        self.index = 0   # its place in --worlds: the table's order

    def parameter(self, key):
        """the value text of key: as given, else the default of a key every
        world takes (flat is flat:torque_scale=1), else None"""
        given = dict(self.parameters)
        if key in given:
            return given[key]
        return FORM_KEYS.get(key) if form_key(self.family, key) else None

    @property
    def seed_given(self):
        """the world's own text names its seed (rough:seed=4): not crossed with --seeds"""
        return any(key == "seed" for key, _ in self.parameters)

    @property
    def folder(self):
        """the world's folder inside the output folder ("" for a single world):
        its label, a parameter world's as FAMILY+KEY_VALUE[+KEY_VALUE]...
        (slope+angle_7.5), then _seed<S> for a seed of --seeds"""
        if not self.grid:
            return ""
        name = self.label
        if self.family is not None:
            name = "+".join([self.family] + [f"{key}_{value}" for key, value in self.parameters])
        return name if self.seed is None or self.seed_given else f"{name}_seed{self.seed}"

    @property
    def title(self):
        return self.label if self.seed is None or self.seed_given else f"{self.label} seed {self.seed}"


def world_label(item):
    """a world's name in the table: the name itself, or a model file's stem
    (the flat world's file hexapod.xml is flat)"""
    if WORLD_NAME.match(item):
        return item
    stem = os.path.basename(item)
    if stem.endswith(".xml"):
        stem = stem[:-len(".xml")]
    # the label reaches the table and gnuplot's titles: plain characters only
    stem = re.sub(r"[^A-Za-z0-9_.+-]", "_", stem) or "world"
    return "flat" if stem == "hexapod" else stem


def world_setting(item):
    """a world as a run is given it: a model file by its absolute path, as each
    run starts in a folder of its own; a name, none or empty as it is"""
    if item and ("/" in item or item.endswith(".xml")):
        return os.path.abspath(item)
    return item


def world_items(text):
    """the worlds --worlds lists, each as its text: split at ';', and at
    commas except before a KEY=VALUE, which belongs to the parameter world
    before it (flat,rough:height=0.03,seed=4,ice is three worlds)"""
    items = []
    for group in text.split(";"):
        joinable = False
        for part in group.split(","):
            part = part.strip()
            if KEY_VALUE.match(part):
                if not joinable:
                    raise UsageError(f"--worlds '{text}': '{part}' follows no world NAME:KEY=VALUE")
                items[-1] += "," + part
                continue
            items.append(part)
            joinable = PARAMETER_WORLD.match(part) is not None
    return items


def decimal_text(value):
    """a Decimal as the stand-in reads a value: digits, no exponent"""
    text = format(value.normalize(), "f")
    return "0" if text == "-0" else text


def parameter_values(text, item, key, value):
    """the value texts of KEY=VALUE: the one VALUE as given, or each value of
    a START:STOP:STEP range (counted exactly, in decimal)"""
    parts = value.split(":")
    if len(parts) == 1:
        return [value]
    if len(parts) != 3:
        raise UsageError(f"--worlds '{text}': {key}={value} in {item} is neither a value nor START:STOP:STEP")
    for part in parts:
        if not DECIMAL.match(part):
            raise UsageError(f"--worlds '{text}': '{part}' in {key}={value} is not a decimal number")
    start, stop, step = (decimal.Decimal(part) for part in parts)
    count = ranges.count("--worlds", text, f"{key}={value}", start, stop, step)
    if count > MAX_PHASES:
        raise UsageError(f"--worlds '{text}': {key}={value} has more than {MAX_PHASES} values")
    return [decimal_text(v) for v in ranges.values(start, step, count)]


def parameter_worlds(text, item):
    """the worlds of one NAME:KEY=VALUE[,KEY=VALUE]... item: one, or one per
    value of its one START:STOP:STEP range"""
    family, _, rest = item.partition(":")
    pairs, ranged = [], None
    for pair in rest.split(","):
        key, equals, value = pair.partition("=")
        if not equals or not re.match(r"^[a-z_]+$", key) or not value:
            raise UsageError(f"--worlds '{text}': '{pair}' in {item} is not KEY=VALUE")
        if any(key == k for k, _ in pairs):
            raise UsageError(f"--worlds '{text}': {key} is given twice in {item}")
        values = parameter_values(text, item, key, value)
        if len(values) > 1 or ":" in value:
            if ranged is not None:
                raise UsageError(f"--worlds '{text}': {item} has two ranges; a world varies one parameter")
            ranged = len(pairs)
        pairs.append((key, values))
    return [parameter_world(family, [(k, value if i == ranged else v[0]) for i, (k, v) in enumerate(pairs)])
            for value in (pairs[ranged][1] if ranged is not None else [None])]


def parameter_world(family, parameters):
    """the world FAMILY:KEY=VALUE,... of [(key, value text)], named as given"""
    label = family + ":" + ",".join(f"{k}={v}" for k, v in parameters)
    return World(label, label, family=family, parameters=parameters)


def form_key(family, key):
    """whether key of a world of family is one every world takes, not the family's own"""
    return key in FORM_KEYS and key not in FAMILY_KEYS.get(family, ())


def canonical_world(world):
    """the world as folder names and the table name it: each decimal value
    written as a range writes its values (5.0, 05 and +5 are 5, .50 is 0.5);
    any other value as given (the stand-in judges it). As the stand-in's
    label has them, the keys every world takes follow the family's in their
    own order, and one at its default is left out: flat:robot=servo is flat"""
    if world.family is None:
        return world
    parameters = [(k, decimal_text(decimal.Decimal(v)) if DECIMAL.match(v) else v) for k, v in world.parameters]
    own = [(k, v) for k, v in parameters if not form_key(world.family, k)]
    form = sorted(((k, v) for k, v in parameters if form_key(world.family, k) and v != FORM_KEYS[k]),
                  key=lambda kv: list(FORM_KEYS).index(kv[0]))
    if not own and not form:
        # a world of the worlds folder at every default is that world; a
        # family keeps a key, as NAME: alone is no world
        return World(world.family, world.family, family=world.family) if world.family not in FAMILY_KEYS else \
            parameter_world(world.family, parameters)
    return parameter_world(world.family, own + form)


def same_world(world):
    """what makes two worlds of --worlds one: a world by parameter's family
    and parameters in any order, else its setting (a world of the worlds
    folder whose keys are all at their defaults is that world)"""
    if world.family is None or not world.parameters:
        return ("", world.setting)
    return (world.family, tuple(sorted(world.parameters)))
