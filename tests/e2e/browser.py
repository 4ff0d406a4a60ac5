"""Headless Chromium for the page tests: a page's checker (an element the
test injects, whose text is the page's findings as JSON) read from the DOM
or, in real time, by ../browser_result.py; a screenshot judged by
../png_not_blank.py."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
needs_chromium = pytest.mark.skipif(not CHROMIUM, reason="chromium not found (bash tools/setup installs it)")
QUIET = ["--headless", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync"] + (["--no-sandbox"] if os.getuid() == 0 else [])


def profile(work):
    return "--user-data-dir=" + tempfile.mkdtemp(prefix="profile.", dir=work)


def inject(src, dst, checker):
    """a copy of the page src at dst with checker before </body>"""
    with open(src, encoding="utf-8") as f:
        text = f.read()
    with open(dst, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", checker + "</body>"))


def dumped_check(page, work, element="page-check"):
    """(the checker's text, the browser's log path): the page in virtual time, its DOM dumped"""
    log = f"{page}.log"
    with open(log, "w") as err:
        dom = subprocess.run([CHROMIUM, *QUIET, profile(work), "--enable-logging=stderr", "--v=0",
                              "--virtual-time-budget=10000", "--dump-dom", f"file://{page}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True).stdout
    m = re.search(f'<pre id="{element}">(.*?)</pre>', dom, re.S)
    return (m.group(1) if m else ""), log


def real_time_check(url, log, work, flags, seconds=60):
    """(the checker's text, log): the page in real time through browser_result.py, the browser's
    standard error in log; the page runs in real time, as a video does, for seconds at most"""
    out = subprocess.run([sys.executable, os.path.join(TESTS, "browser_result.py"), str(seconds), log, url, "--",
                          CHROMIUM, *QUIET, *flags, profile(work), "--enable-logging=stderr", "--v=0",
                          "--autoplay-policy=no-user-gesture-required"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return out.stdout.strip(), log


def result(text):
    """the checker's JSON, or None where it wrote none"""
    try:
        return json.loads(text.replace("&quot;", '"'))
    except ValueError:
        return None


def console_lines(log):
    with open(log, errors="replace") as f:
        return ["console: " + line.strip() for line in f if ":CONSOLE" in line]


def screenshot_not_blank(page, shot, work, size, flags=()):
    """whether a screenshot of the page is a PNG of many distinct pixel bytes"""
    subprocess.run([CHROMIUM, *QUIET, *flags, profile(work), "--hide-scrollbars", f"--window-size={size}",
                    f"--screenshot={shot}", f"file://{page}"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run([sys.executable, os.path.join(TESTS, "png_not_blank.py"), str(shot)],
                          capture_output=True).returncode == 0
