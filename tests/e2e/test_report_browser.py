"""tools/report's page of a real run in headless Chromium: it loads, its
images decode, its video plays, it is not blank; the 3D replay follows #t=
and its slider. Skipped where octave-cli, gnuplot, ffmpeg or Chromium is
absent."""
import os
import sys

import pytest

from browser import console_lines, inject, needs_chromium, real_time_check, result, screenshot_not_blank
from conftest import TOOLS, needs_mujoco
from reportrun import FRAME_RATE, SECONDS_RUN, make_report_run, report_made
from statelog import LEGS

# the walk's figures of every page
WALK_FIGURES = ["attitude", "gait_diagram", "gait_diagram_strides", "joints", "phases", "track"]

pytestmark = [needs_mujoco, needs_chromium]
# WebGL on the software renderer, asked for: Chromium's own fallback to it
# says so on the console
GL = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]

# every image decoded, the video's duration, and whether it plays
CHECKER = """<pre id="report-check">pending</pre>
<script>
(function () {
  const out = document.getElementById("report-check");
  const result = {images: 0, broken: [], walk: null, duration: null, played: null, error: null};
  const done = () => { out.textContent = JSON.stringify(result); };
  window.addEventListener("load", () => {
    for (const img of document.images) {
      result.images += 1;
      if (!(img.complete && img.naturalWidth > 0)) result.broken.push(img.getAttribute("src"));
    }
    // the walk's figures drawn, each a canvas of more than the white ground
    result.walk = window.hexapodWalk ? Array.from(document.querySelectorAll("canvas[data-walk-figure]"),
      (c) => [c.dataset.walkFigure, window.hexapodWalk.drawn.includes(c.dataset.walkFigure) &&
        new Set(c.getContext("2d").getImageData(0, 0, c.width, c.height).data).size > 2]) : [];
    // what "Save as PNG" saves: the figure drawn again at twice its size
    if (window.hexapodWalk) {
      const copy = document.createElement("canvas");
      copy.dataset.width = "1200";
      copy.dataset.height = "520";
      window.hexapodWalk.render(copy, "gait_diagram_strides", 2);
      result.saved = [copy.width, copy.height, copy.toDataURL("image/png").length];
    }
    const v = document.querySelector("video");
    if (!v) { result.error = "no video"; done(); return; }
    v.muted = true;
    const start = () => {
      result.duration = v.duration;
      const t0 = v.currentTime;
      // played: the time advanced, looked at every 250 ms for 10 s at most
      // (a loaded machine starts playing late)
      let looks = 0;
      const look = () => {
        result.played = v.currentTime - t0;
        if (result.played > 0 || ++looks >= 40) done(); else setTimeout(look, 250);
      };
      v.play().then(() => setTimeout(look, 250), (e) => { result.error = "play: " + e; done(); });
    };
    const broken = () => { result.error = "video error " + (v.error ? v.error.code : "?"); done(); };
    if (v.error) broken();
    else if (v.readyState >= 1) start();
    else { v.addEventListener("loadedmetadata", start); v.addEventListener("error", broken); }
    // a video that neither loads nor fails
    setTimeout(() => { if (out.textContent === "pending") { result.error = "the video never loaded"; done(); } }, 12000);
  });
})();
</script>
"""

# the view's pixels and its own report of the time and the torso's position,
# then the slider moved 3 s on
REPLAY_CHECKER = """<pre id="report-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const out = document.getElementById("report-check");
  const r = window.hexapodReplay;
  if (!r) { out.textContent = JSON.stringify({error: "no replay view"}); return; }
  const hash = (s) => { let h = 2166136261; for (let i = 0; i < s.length; ++i) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0; return h; };
  const look = () => ({time: r.time(), picture: hash(document.getElementById("replay-view").toDataURL()), torso: r.torso()});
  const result = look();
  const slider = document.getElementById("replay-slider");
  slider.value = String(r.time() + 3);
  slider.dispatchEvent(new Event("input"));
  result.slid = look();
  result.playing = document.getElementById("replay-play").textContent;
  out.textContent = JSON.stringify(result);
});
</script>
"""


@pytest.fixture(scope="module")
def page(controller, tmp_path_factory):
    work = tmp_path_factory.mktemp("report_browser")
    folder, r = make_report_run(controller, work)
    return work, report_made(folder, r)


def check(work, page_file, fragment=""):
    log = f"{page_file}{fragment}.log"
    return real_time_check(f"file://{page_file}{fragment}", log, work, GL)


def judge(text, log):
    """the failures, one an item (none: the page is good)"""
    r = result(text)
    if r is None:
        return [f"the checker wrote no result ({text!r})"]
    found = [f"{r['images']} images"] if r["images"] < 4 else []
    drawn = sorted(name for name, ok in r["walk"] if ok)
    if drawn != sorted(WALK_FIGURES):
        found.append(f"walk figures drawn: {drawn}")
    saved = r.get("saved") or [0, 0, 0]
    if saved[:2] != [2400, 1040] or saved[2] < 20000:
        found.append(f"the figure saved as PNG: {saved} (width, height, length of its data URL)")
    found += [f"image does not decode: {src}" for src in r["broken"]]
    found += [r["error"]] if r["error"] else []
    if r["duration"] is None or abs(r["duration"] - SECONDS_RUN) > 1 / FRAME_RATE:
        found.append(f"video duration {r['duration']} s, walked {SECONDS_RUN} s")
    if not (r["played"] or 0) > 0:
        found.append(f"the video does not play (time advanced {r['played']})")
    return found + console_lines(log)


# loaded, images decoded, the video of the walked time plays, no console
# message; a video that has not started within the checker's time on a
# loaded machine (every test running at once) gets one more look; anything
# else wrong with the page, or a video that will not play twice, still fails
def test_page_loads_images_decode_video_plays(page):
    work, report = page
    inject(report, report.parent / "check.html", CHECKER)
    problems = judge(*check(work, report.parent / "check.html"))
    if problems == ["the video does not play (time advanced 0)"]:
        problems = judge(*check(work, report.parent / "check.html"))
    assert problems == []


# the checker itself catches a broken page: a missing image, a cut video and
# a script error
def test_checker_catches_a_broken_page(page):
    work, report = page
    folder = report.parent
    text = report.read_text(encoding="utf-8").replace('<img src="', '<img src="missing.png" data-was="', 1).replace(
        'src="video.mp4"', 'src="cut.mp4"').replace("</body>", "<script>undefined_function();</script></body>")
    (folder / "broken.html").write_text(text, encoding="utf-8")
    (folder / "cut.mp4").write_bytes((folder / "video.mp4").read_bytes()[:3000])
    inject(folder / "broken.html", folder / "check_broken.html", CHECKER)
    found = " | ".join(judge(*check(work, folder / "check_broken.html")))
    assert "missing.png" in found, "a missing image went unnoticed: " + found
    assert "does not play" in found or "video error" in found, "a cut video went unnoticed: " + found
    assert "console:" in found, "a script error went unnoticed: " + found


# the 3D replay: #t= opens it at that time, paused; two times give two
# pictures; the slider moves the robot
def test_replay_follows_time_and_slider(page):
    work, report = page
    checked = report.parent / "check_replay.html"
    inject(report, checked, REPLAY_CHECKER)
    looks, logs = {}, []
    for want in (12, 20):
        text, log = check(work, checked, f"#t={want}")
        looks[want] = result(text)
        logs.append(log)
        assert looks[want] is not None, f"the replay checker wrote no result ({text!r})"
    problems = []
    for want, r in looks.items():
        assert "error" not in r, r["error"]
        if abs(r["time"] - want) > 0.02:
            problems.append(f"#t={want} opened the replay at {r['time']} s")
        if r["playing"] != "Play":
            problems.append(f"#t={want}: the replay is not paused ({r['playing']})")
        s = r["slid"]
        if abs(s["time"] - want - 3) > 0.04:
            problems.append(f"the slider at {want + 3} s shows {s['time']} s")
        if abs(s["torso"][0] - r["torso"][0]) < 0.01:
            problems.append(f"the slider moved the torso {r['torso']} -> {s['torso']}: not at all")
        if s["picture"] == r["picture"]:
            problems.append(f"the slider from {want} s changed nothing in the view")
    if looks[12]["picture"] == looks[20]["picture"]:
        problems.append("#t=12 and #t=20 give the same picture")
    for log in logs:
        problems += console_lines(log)
    assert problems == []


# a screenshot of the page is not blank: many distinct pixel bytes
def test_screenshot_not_blank(page):
    work, report = page
    assert screenshot_not_blank(report, work / "shot.png", work, "1280,1600", GL), \
        "the screenshot is blank or not a PNG"


# the gait strip's stance, as the replay drew it
STANCE_CHECKER = """<pre id="report-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const r = window.hexapodReplay;
  document.getElementById("report-check").textContent =
    JSON.stringify(r ? {stance: r.stance(), fromStateLog: r.fromStateLog} : {error: "no replay view"});
});
</script>
"""


def strip_stance(work, page_file):
    inject(page_file, page_file.parent / f"check_{page_file.name}", STANCE_CHECKER)
    text, log = check(work, page_file.parent / f"check_{page_file.name}")
    r = result(text)
    assert r is not None and "error" not in r, text
    assert console_lines(log) == []
    return r


def intervals(bouts, t, dt):
    """stance bouts of rows as their times, start and end, one flat list"""
    return [float(x) for a, b in bouts for x in (t[a], t[b] + dt)]


def flat(drawn):
    return [x for bout in drawn for x in bout]


# the strip's stance is the duty factor's: the state log's contact flags by
# the gait measures' one chatter filter; a page whose replay comes without
# them runs the same filter, in the viewer, on the replay's own flags
def test_the_strip_shows_stance_by_the_duty_factors_filter(page):
    import numpy as np

    sys.path.insert(0, TOOLS)   # the tools' own arithmetic, to hold the viewer's against
    from hexapod.gait import arithmetic as gait
    from hexapod.gait.definitions import CHATTER_S
    from hexapod.io import files, replay

    work, report = page
    folder = report.parent
    log = files.read_state_log(str(folder / "state.csv"), ["t_s"] + [f"contact_{leg}" for leg in LEGS])
    c = log.columns(["t_s"] + [f"contact_{leg}" for leg in LEGS])
    t = np.array(c["t_s"])
    dt = (t[-1] - t[0]) / (len(t) - 1)
    drawn = strip_stance(work, report)
    assert drawn["fromStateLog"] is True
    for leg in LEGS:
        want = intervals(gait.stance_bouts(t, np.array(c[f"contact_{leg}"]) > 0.5, dt), t, dt)
        assert flat(drawn["stance"][leg]) == pytest.approx(want, abs=1e-9), leg

    # the replay alone: its frames' flags, one frame every 32 ms
    shown = folder / replay.SHOWN
    with open(shown, newline="") as f:
        data = replay.read(str(shown), f)
    alone = folder / "alone"
    alone.mkdir(exist_ok=True)
    for name in os.listdir(folder):
        if os.path.isfile(folder / name) and name != replay.SHOWN:
            os.link(folder / name, alone / name)
    (alone / replay.SHOWN).write_text(replay.script(replay.with_stance(data, CHATTER_S)))
    drawn = strip_stance(work, alone / report.name)
    assert drawn["fromStateLog"] is False
    frames = np.array([f[:2] for f in data["frames"]])
    ft = frames[:, 0] / 1000
    chattered = 0
    for k, leg in enumerate(data["legs"]):
        flags = (frames[:, 1] >> k) & 1 == 1
        bouts = gait.stance_bouts(ft, flags, data["frame_s"])
        chattered += len(gait.runs(flags)) - len(bouts)
        assert flat(drawn["stance"][leg]) == pytest.approx(intervals(bouts, ft, data["frame_s"]), abs=1e-9), leg
    assert chattered > 0, "no flag of the replay chatters: the filter is not tried"
