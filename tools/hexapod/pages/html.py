"""The pages' HTML: template files beside this module whose every value is
escaped by one rule (html.escape, quotes too) unless it is Markup, HTML made
already by a template of the tools' own.

A template file holds named parts, each starting at a line
<!-- part NAME --> and running to the next such line, its last newline
left out; text before the first part is the file's own comment. A part is
a string.Template: $name for a value, $$ for a dollar sign."""

import functools
import html
import re
import string
import types
from pathlib import Path
from urllib.parse import quote

# the template files: package data beside the page code (pyproject.toml and
# CMake's install rules ship them)
HERE = Path(__file__).resolve().parent
PART = re.compile(r"^<!-- part ([a-z_]+) -->\n", re.MULTILINE)


class Markup(str):
    """text that is HTML already: a template puts it in as it is"""


def escape(value):
    """value as HTML text: Markup as it is, anything else escaped"""
    return value if isinstance(value, Markup) else Markup(html.escape(str(value), quote=True))


def join(values, sep=""):
    """the values, each escaped (escape), one after another with sep between"""
    return Markup(sep.join(escape(v) for v in values))


class Template(string.Template):
    """a page part with $names, each value escaped (escape) as it goes in"""

    def render(self, **values):
        return Markup(self.substitute({k: escape(v) for k, v in values.items()}))


@functools.lru_cache(maxsize=None)
def template_file(name):
    """the parts of the template file name beside this module, as attributes
    (Template each); a file without parts, or with a part named twice, is
    the package's own fault and raises ValueError"""
    pieces = PART.split((HERE / name).read_text(encoding="utf-8"))
    names, texts = pieces[1::2], pieces[2::2]
    if not names or len(set(names)) != len(names):
        raise ValueError(f"{HERE / name}: no parts, or a part named twice")
    return types.SimpleNamespace(**{n: Template(t[:-1] if t.endswith("\n") else t) for n, t in zip(names, texts)})


def href(name):
    """a file beside the page, as a relative URL, escaped"""
    return escape(quote(name))


PARTS = template_file("page.html")
# the head of a page and its heading: $title, the page's own $style (Markup)
PAGE_TOP = PARTS.top
PAGE_END = PARTS.end.render()
# a part of a page not shown, and why
NOTE = PARTS.note
# a measure of a table: $text, its $value and $unit
MEASURE_ROW = PARTS.measure_row


def heading(text):
    return PARTS.heading.render(text=text)


def figure(name, caption, width):
    """a figure beside the page: its file (quoted here), caption and width"""
    return PARTS.figure.render(src=quote(name), caption=caption, width=width)


def page(title, style, parts):
    """a whole page: its head with title and style (Markup), its parts one
    a line, and its end"""
    return join([PAGE_TOP.render(title=title, style=style), *parts, PAGE_END], "\n")
