"""The files a run's world is made of, and their sha256, as the stand-in
finds them (sim/world_files.cpp): the world file, every file it includes
(in turn theirs) and every texture, mesh or height field they name. A
world by parameter is text the stand-in makes: its hash is that text's,
made here as the stand-in makes it, and its files are those the text
names (the robot).
"""

import decimal
import hashlib
import math
import os
import re
import stat

from ..base import cli
from ..base.worlds import FAMILY_KEYS, form_key

DEFAULT_WORLD_NAME = "flat"
DEFAULT_WORLD_FILE = "hexapod.xml"
ROBOT_FILE = "hexapod_robot.xml"
# the largest file the stand-in reads for a world: a larger one is not hashed
WORLD_FILE_MAX_BYTES = 32 * 1024 * 1024
NAMED_ATTRIBUTES = ("file", "meshdir", "texturedir", "assetdir")
WORLD_NAME = re.compile(r"^[a-z0-9_]+$")
ENTITIES = (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&apos;", "'"), ("&amp;", "&"))


def worlds_folder(controller):
    """the worlds folder the controller's stand-in reads, as it looks for
    one: share/hexapod/worlds of its installed tree, worlds/ beside it, else
    the source tree's sim/worlds; None when none holds the flat world"""
    here = os.path.dirname(os.path.abspath(controller))
    for folder in (os.path.join(here, "..", "share", "hexapod", "worlds"), os.path.join(here, "worlds"),
                   os.path.join(os.path.dirname(cli.TOOLS), "sim", "worlds")):
        if os.path.isfile(os.path.join(folder, DEFAULT_WORLD_FILE)):
            return os.path.normpath(folder)
    return None


def named_files(text):
    """[(element, attribute, value)] of the file, meshdir, texturedir and
    assetdir attributes of the text's elements, outside comments and
    declarations, as the stand-in reads them"""
    found, i, n = [], 0, len(text)
    while True:
        i = text.find("<", i)
        if i < 0:
            break
        if text.startswith("<!--", i):
            i = text.find("-->", i + 4)
            if i < 0:
                break
            continue
        if text.find(">", i) < 0:
            break
        if i + 1 < n and text[i + 1] in "?!/":
            i = text.find(">", i)
            continue
        p = i + 1
        while p < n and not text[p].isspace() and text[p] not in ">/":
            p += 1
        element = text[i + 1:p]
        while p < n and text[p] != ">":
            while p < n and (text[p].isspace() or text[p] == "/"):
                p += 1
            start = p
            while p < n and text[p] not in "=>" and not text[p].isspace():
                p += 1
            name = text[start:p]
            while p < n and text[p].isspace():
                p += 1
            if p >= n or text[p] != "=":
                continue
            p += 1
            while p < n and text[p].isspace():
                p += 1
            if p >= n or text[p] not in "\"'":
                continue
            end = text.find(text[p], p + 1)
            if end < 0:
                return found
            if name in NAMED_ATTRIBUTES:
                value = text[p + 1:end]
                for entity, char in ENTITIES:
                    value = value.replace(entity, char)
                found.append((element, name, value))
            p = end + 1
        i = p
    return found


def _normal(path):
    return os.path.normpath(path) if path else path


def borrowed_files(text, world_folder, fallback):
    """{name: path} of the files the world's own text names that the
    stand-in hands MuJoCo by name: an absolute one, and a relative one found
    only in the worlds folder"""
    borrowed = {}
    for _, attribute, value in named_files(text):
        if attribute != "file":
            continue
        if os.path.isabs(value):
            source = value
        elif (not os.path.isfile(os.path.join(world_folder, value)) and fallback
              and os.path.isfile(os.path.join(fallback, value))):
            source = _normal(os.path.join(fallback, value))
        else:
            continue
        borrowed.setdefault(os.path.basename(value), source)
    return borrowed


def where_read(file, world_folder, borrowed):
    """where MuJoCo reads a file the world names: the borrowed one of its
    name, else the world's folder and the name joined as text"""
    name = os.path.basename(file)
    if name in borrowed:
        return borrowed[name]
    return _normal(world_folder + "/" + file)


def file_bytes(path):
    """a regular file's bytes (a link followed, as the stand-in follows it);
    None when there is none, or it is no regular file or too large to be read"""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode) or st.st_size > WORLD_FILE_MAX_BYTES:
            return None
        data = f.read(WORLD_FILE_MAX_BYTES + 1)
    return data if len(data) <= WORLD_FILE_MAX_BYTES else None


def sha256(data):
    return None if data is None else hashlib.sha256(data).hexdigest()


def pulled_in(text, world_folder, fallback):
    """[path] of every file the world's text pulls in, in the order read:
    its includes (and theirs), then each texture, mesh or height field
    wherever it may be read (a compiler's asset folders move them)"""
    borrowed = borrowed_files(text, world_folder, fallback)
    texts, included, assets, folders = [text], [], [], []
    for body in texts:
        for element, attribute, value in named_files(body):
            if attribute != "file":
                folders.append(value)
            elif element != "include":
                assets.append(value)
            else:
                path = where_read(value, world_folder, borrowed)
                if path in included:
                    continue
                included.append(path)
                data = file_bytes(path)
                if data:
                    texts.append(data.decode("utf-8", errors="replace"))
    paths = list(included)
    for file in assets:
        candidates = [where_read(file, world_folder, borrowed)]
        for folder in folders:
            for name in (file, os.path.basename(file)):
                candidates.append(where_read(folder + "/" + name, world_folder, borrowed))
                if os.path.isabs(folder):
                    candidates.append(_normal(folder + "/" + name))
        # a place it may be read from that holds nothing is not one it is read from
        paths += [p for p in candidates if p not in paths and (p == candidates[0] or os.path.lexists(p))]
    return paths


# --- the worlds made from parameters, as the stand-in writes them ----------

def shortest(value):
    """a number as the stand-in writes it: the shortest text without an
    exponent that reads back as the same double"""
    text = format(decimal.Decimal(repr(float(value))), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def derived(value):
    """a number worked out from the parameters, to ten significant digits"""
    return "%.10g" % value


PLAIN_FLOOR = ('  <worldbody>\n    <light pos="0 0 3" dir="0 0 -1"/>\n'
               '    <geom name="floor" type="plane" size="0 0 1"/>\n  </worldbody>\n')
ROBOT_INCLUDE = '  <include file="hexapod_robot.xml"/>\n'
WORLD_START, WORLD_END = '<mujoco model="hexapod">\n', "</mujoco>\n"
LEGS = ("r0", "r1", "r2", "l0", "l1", "l2")
CONTACTS = tuple(f"foot_{leg}" for leg in LEGS) + ("torso",)
# the servo robot's thighs and shanks collide too: the steps pair them
WHOLE_BODY = tuple(f"{part}_{leg}" for part in ("thigh", "shank") for leg in LEGS)
CONTACT_FRICTION_NUMERIC = "contact_friction"
# the words of the keys every world takes that are words; the rest are numbers
FORM_WORDS = {"robot": ("servo", "ideal"), "cone": ("pyramidal", "elliptic")}


def slope_text(v, form):
    a = v["angle"] * math.pi / 180.0
    gravity = "%.5f 0 %.5f" % (-9.81 * math.sin(a) + 0.0, -9.81 * math.cos(a))
    return WORLD_START + f'  <option gravity="{gravity}"/>\n' + PLAIN_FLOOR + ROBOT_INCLUDE + WORLD_END


def rough_text(v, form):
    height = shortest(v["height"])
    size_z = height if v["height"] > 0.02 else "0.02"
    return (WORLD_START + '  <asset>\n    <hfield name="terrain" nrow="301" ncol="401" size="4 3 ' + size_z
            + ' 0.05"/>\n  </asset>\n  <custom>\n    <numeric name="terrain_bump_height" data="' + height
            + '"/>\n  </custom>\n  <worldbody>\n    <light pos="0 0 3" dir="0 0 -1"/>\n'
            '    <geom name="floor" type="hfield" hfield="terrain" pos="2.5 0 0"/>\n  </worldbody>\n'
            + ROBOT_INCLUDE + WORLD_END)


def steps_text(v, form):
    boxes = pairs = ""
    contacts = CONTACTS + (WHOLE_BODY if form.get("robot", "servo") == "servo" else ())
    for k in (1, 2, 3):
        half = derived(k * v["height"] / 2.0)
        boxes += (f'    <geom name="step{k}" type="box" pos="{derived(4.0 + 0.4 * k)} 0 {half}" '
                  f'size="{derived(4.0 - 0.4 * k)} 1.5 {half}"/>\n')
        pairs += "".join(f'    <pair geom1="step{k}" geom2="{geom}"/>\n' for geom in contacts)
    return (WORLD_START + '  <worldbody>\n    <light pos="0 0 3" dir="0 0 -1"/>\n'
            '    <geom name="floor" type="plane" size="0 0 1"/>\n' + boxes + "  </worldbody>\n" + ROBOT_INCLUDE
            + "  <contact>\n" + pairs + "  </contact>\n" + WORLD_END)


def ice_text(v, form):
    f = shortest(v["friction"])
    return (WORLD_START + PLAIN_FLOOR + ROBOT_INCLUDE + f'  <default>\n    <pair friction="{f} {f} 0.01 0.0001 '
            f'0.0001"/>\n  </default>\n  <custom>\n    <numeric name="{CONTACT_FRICTION_NUMERIC}" data="{f}"/>\n'
            '  </custom>\n' + WORLD_END)


def payload_text(v, form):
    load = ""
    if v["mass"] > 0.0:
        load = ('  <worldbody>\n    <body name="payload" pos="0 0 0.152">\n      <freejoint name="payload"/>\n'
                '      <geom name="payload" type="box" size="0.06 0.04 0.015" mass="' + shortest(v["mass"])
                + '" contype="0" conaffinity="0"\n            rgba="0.85 0.55 0.2 1"/>\n    </body>\n  </worldbody>\n'
                '  <equality>\n    <weld name="payload" body1="payload" body2="torso" solref="0.02 1"/>\n'
                "  </equality>\n")
    return WORLD_START + PLAIN_FLOOR + ROBOT_INCLUDE + load + WORLD_END


# each family's keys with their values when not given (None: required; the
# seed is no part of the text), and its text
FAMILIES = {
    "slope": ({"angle": None}, slope_text),
    "rough": ({"height": 0.02, "seed": 0}, rough_text),
    "steps": ({"height": 0.015}, steps_text),
    "ice": ({"friction": 0.4}, ice_text),
    "payload": ({"mass": 0.425}, payload_text),
}


def world_keys(world):
    """({key: value} of a family's own keys, {key: value text} of the keys
    every world takes) of NAME:KEY=VALUE,...; None for keys the stand-in
    would refuse (an unknown key, a family's value that is no number, a word
    that is none of its key's)"""
    family, _, rest = world.partition(":")
    own, form = {}, {}
    for item in rest.split(","):
        key, equals, value = item.partition("=")
        if not equals or not value:
            return None
        if form_key(family, key):
            if key in FORM_WORDS and value not in FORM_WORDS[key]:
                return None
            form[key] = value
        elif key in FAMILY_KEYS.get(family, ()) and re.fullmatch(r"[+-]?[0-9]*[.]?[0-9]*", value):
            own[key] = float(value) + 0.0
        else:
            return None
    return own, form


def parameter_text(world):
    """the text the stand-in makes of a family's NAME:KEY=VALUE,...; None for
    a world it would refuse, or one of no family"""
    family = world.partition(":")[0]
    keys = world_keys(world)
    if family not in FAMILIES or keys is None:
        return None
    defaults, text = FAMILIES[family]
    values = dict(defaults)
    values.update(keys[0])
    if any(v is None for v in values.values()):
        return None
    return text(values, keys[1])


def world_files(world, controller, cwd=None):
    """(what the stand-in loads, {path: sha256 or None}) of HEXAPOD_SIM_WORLD
    world ("" for the default) run by controller from cwd: the loaded file
    and every file it pulls in, None for one that is not there. A world by
    parameter loads text of its own: its first entry is "text:" and the
    text's hash. None, {} for none, or a world whose folder is not found"""
    folder = worlds_folder(controller)
    world = world or DEFAULT_WORLD_NAME
    if world == "none":
        return None, {}
    text = None
    if "/" in world or world.endswith(".xml"):
        path = os.path.normpath(os.path.join(cwd or os.getcwd(), world))
    elif folder is None:
        return None, {}
    elif ":" in world and world.partition(":")[0] in FAMILIES:
        path = os.path.join(folder, world.partition(":")[0] + ".xml")
        text = parameter_text(world)
        if text is None:
            return path, {}
    elif ":" in world:
        # a world of the worlds folder with keys: its file, as the plain world's
        name = world.partition(":")[0]
        if not WORLD_NAME.match(name):
            return None, {}
        path = os.path.join(folder, DEFAULT_WORLD_FILE if name == DEFAULT_WORLD_NAME else name + ".xml")
        if world_keys(world) is None:
            return path, {}
    elif WORLD_NAME.match(world):
        path = os.path.join(folder, DEFAULT_WORLD_FILE if world == DEFAULT_WORLD_NAME else world + ".xml")
    else:
        return None, {}
    hashes = {}
    if text is None:
        data = file_bytes(path)
        hashes[path] = sha256(data)
        text = data.decode("utf-8", errors="replace") if data else ""
    else:
        hashes["text:" + path] = sha256(text.encode())
    for pulled in pulled_in(text, os.path.dirname(path) or ".", folder):
        hashes.setdefault(pulled, sha256(file_bytes(pulled)))
    return path, hashes
