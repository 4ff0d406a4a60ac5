"""The documentation's relative links resolve: every link and image of
README.md and docs/*.md names a file that is there, and every #anchor a
heading of the page it points to (anchors as the page renderer makes them)."""
import os
import re
import unicodedata

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGES = ["README.md", "CHANGELOG.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs")) if name.endswith(".md"))

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![alt](target); the target ends at the first space or ')'
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


def prose_lines(path):
    """The lines of a page outside fenced code blocks, with their numbers."""
    inside = False
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, line.rstrip("\n")


def slug(heading):
    """A heading's anchor: its text without markup, lower case, punctuation
    dropped, spaces as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("*", "").lower()
    text = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    found = set()
    for _, line in prose_lines(path):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


def links(path):
    for number, line in prose_lines(path):
        for m in LINK.finditer(CODE_SPAN.sub("", line)):
            target = m.group(1)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:, file:
                continue
            yield number, target


CASES = [(page, number, target) for page in PAGES for number, target in links(page)]


def test_the_pages_link_somewhere():
    """catches a link pattern that no longer matches the pages' links"""
    assert any(target.endswith(".png") for _, _, target in CASES)
    assert any("#" in target for _, _, target in CASES)


@pytest.mark.parametrize("page,line,target", CASES, ids=[f"{p}:{n}:{t}" for p, n, t in CASES])
def test_relative_link_resolves(page, line, target):
    name, _, anchor = target.partition("#")
    here = os.path.dirname(os.path.join(ROOT, page))
    file = os.path.normpath(os.path.join(here, name)) if name else os.path.join(ROOT, page)
    assert os.path.exists(file), f"{page}:{line}: {target}: no file {os.path.relpath(file, ROOT)}"
    if anchor:
        assert file.endswith(".md"), f"{page}:{line}: {target}: an anchor into a file that is not a page"
        assert anchor in anchors(os.path.relpath(file, ROOT)), \
            f"{page}:{line}: {target}: no heading of {os.path.relpath(file, ROOT)} gives #{anchor}"


@pytest.mark.parametrize("heading,expected", [
    ("The phase lag, the gaits it gives, and the run summary's words",
     "the-phase-lag-the-gaits-it-gives-and-the-run-summarys-words"),
    ("The steady window: `steady`", "the-steady-window-steady"),
    ("Slurm: `tools/sweep --slurm`", "slurm-toolssweep---slurm"),
    ("Worlds by parameter: `NAME:KEY=VALUE[,KEY=VALUE]`", "worlds-by-parameter-namekeyvaluekeyvalue"),
], ids=["apostrophe", "code", "slash_and_dashes", "brackets"])
def test_anchor_of_a_heading(heading, expected):
    assert slug(heading) == expected
