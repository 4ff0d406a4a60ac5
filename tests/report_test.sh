#!/usr/bin/env bash
# tools/report on a real physics run with a state log and a stand-in video,
# then the page in headless Chromium.
#   report_test.sh page    CONTROLLER TOOLS_DIR WORLD   the page's files, links and escaping
#   report_test.sh browser CONTROLLER TOOLS_DIR WORLD   loads, images decode, video plays, not blank;
#                                                        the 3D replay follows #t= and its slider
# Exit status 77 (a CTest skip) where octave-cli, ffmpeg or chromium is absent.
set -uo pipefail

mode=$1
controller=$(realpath -- "$2")
tools=$(realpath -- "$3")
world=$(realpath -- "$4")
work=$(mktemp -d "${TMPDIR:-/tmp}/report_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
SECONDS_RUN=24   # the warm-up and 14 s of walking: the replay is looked at 12 s and 20 s in
FRAME_RATE=31.25 # one frame per two 16 ms steps

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "SKIP: $*"
  exit 77
}

for tool in octave-cli gnuplot ffmpeg; do
  command -v $tool >/dev/null 2>&1 || skip "$tool not found (bash tools/setup installs it)"
done

# a run folder: the run under a robot name that HTML and URLs must escape,
# and an H.264 video of the walked time (the stand-in's recorder is
# elsewhere; any video of the right length will do here)
robot='r<&>"'"'"'1'
run=$work/run
mkdir -p "$run"
(cd "$run" && env -u HEXAPOD_SIM_LOG HEXAPOD_SIM_WORLD="$world" HEXAPOD_SIM_SECONDS=$SECONDS_RUN \
  HEXAPOD_SIM_ROBOT="$robot" HEXAPOD_SIM_STATE=state.csv "$controller" 120 >console.txt 2>&1) ||
  { echo "the controller failed: $(tail -n 3 "$run/console.txt")" >&2; exit 1; }
ffmpeg -v error -f lavfi -i "testsrc=size=320x180:rate=$FRAME_RATE" -t $SECONDS_RUN -c:v libx264 \
  -pix_fmt yuv420p -movflags +faststart "$run/video.mp4" || { echo "ffmpeg could not make a video" >&2; exit 1; }

out=$("$tools/report" "$run" --title 'Gait <b>report</b> & "tests"' 2>"$work/report.err")
status=$?
page=$run/report.html
[[ $status -eq 0 ]] || fail "tools/report: exit status $status: $(cat "$work/report.err")"
[[ "$out" == "$page" ]] || fail "tools/report printed '$out', expected the page's path"
[[ -s "$page" ]] || { fail "no report.html"; exit 1; }

case "$mode" in
page)
  # every local file the page names exists beside it; nothing comes from elsewhere
  python3 - "$page" <<'PY' || fail "the page's links"
import html.parser, os, sys, urllib.parse
page = sys.argv[1]
class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.refs = []; self.tags = []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for k, v in attrs:
            if k in ("src", "href"):
                self.refs.append((tag, v))
p = Links(); p.feed(open(page, encoding="utf-8").read())
bad = 0
for tag in ("link", "iframe"):
    if tag in p.tags:
        print(f"the page has a <{tag}>: not self-contained"); bad += 1
scripts = [v for t, v in p.refs if t == "script"]
if p.tags.count("script") != len(scripts):
    print("the page has an inline script"); bad += 1
if scripts != ["three.min.js", "OrbitControls.js", "replay_checked.js", "replay_view.js"]:
    print(f"the page's scripts are {scripts}, expected three.js, its orbit control, the checked replay and its view"); bad += 1
imgs = [v for t, v in p.refs if t == "img"]
if len(imgs) < 9:
    print(f"{len(imgs)} images, expected the 5 gait figures and the 4 trace figures"); bad += 1
for tag, ref in p.refs:
    u = urllib.parse.urlsplit(ref)
    if u.scheme or u.netloc or ref.startswith("/"):
        print(f"<{tag}> refers outside the run folder: {ref}"); bad += 1
        continue
    path = os.path.join(os.path.dirname(page), urllib.parse.unquote(u.path))
    if not os.path.isfile(path):
        print(f"<{tag}> names a missing file: {ref}"); bad += 1
if not any(t == "video" for t, _ in p.refs):
    print("no video"); bad += 1
sys.exit(1 if bad else 0)
PY
  # text from the run and the command line is escaped: the page's only tags are its own
  grep -q '<b>report' "$page" && fail "the title went into the page unescaped"
  grep -q -F 'Gait &lt;b&gt;report&lt;/b&gt; &amp; &quot;tests&quot;' "$page" || fail "the title is not in the page, escaped"
  grep -q -F 'Robot_r&lt;&amp;&gt;&quot;&#x27;1.m' "$page" || fail "the trace script's name is not in the page, escaped"
  # the measures table holds the gait measures with their units
  for text in 'net forward speed' 'mean duty factor' 'cost of transport' 'm/s</td>' 'average speed (m/s)'; do
    grep -q -F "$text" "$page" || fail "the page lacks '$text'"
  done
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); sys.exit(0 if m["net_speed"] > 0.05 else 1)' \
    "$run/gait.json" || fail "gait.json: no forward walk"

  # the replay: a 40 s replay's size is in docs/replay.md; this one is a
  # script of one assignment, and one that is anything else is not shown
  [[ -s "$run/replay.js" ]] || fail "the run left no replay.js beside its state log"
  cp "$run/replay.js" "$work/replay.js"
  for case in "code:alert(1);" "json:{\"format\":1" "frame:[1,2,3]"; do
    name=${case%%:*} text=${case#*:}
    case $name in
    code) { head -n 1 "$work/replay.js"; echo "$text"; } >"$run/replay.js" ;;
    json) { head -n 1 "$work/replay.js"; echo "window.HEXAPOD_REPLAY = $text;"; } >"$run/replay.js" ;;
    frame) sed -e '$d' "$work/replay.js" >"$run/replay.js"; printf ',%s\n]};\n' "$text" >>"$run/replay.js" ;;
    esac
    "$tools/report" "$run" >/dev/null 2>"$work/report.err"
    status=$?
    [[ $status -eq 1 && $(grep -c 'replay' "$work/report.err") -eq 1 ]] ||
      fail "a replay.js with $name: status $status, said $(cat "$work/report.err")"
    grep -q '<script' "$page" && fail "a replay.js with $name: the page still loads scripts"
    grep -q 'Not shown: replay: .*replay.js:[0-9]*: ' "$page" || fail "a replay.js with $name: the page does not say why, with its line"
  done
  rm -f "$run/replay.js"
  "$tools/report" "$run" >/dev/null 2>"$work/report.err"
  [[ $? -eq 0 && $(wc -l <"$work/report.err") -eq 1 ]] || fail "without replay.js: said $(cat "$work/report.err")"
  [[ $(grep -c 'Not shown: no replay replay.js' "$page") -eq 1 ]] || fail "without replay.js: the page does not say so in one line"
  grep -q '<script\|id="replay"' "$page" && fail "without replay.js: the page still has the replay"
  grep -q '<img src="gait_diagram.png"' "$page" || fail "without replay.js: the rest of the page is gone"
  cp "$work/replay.js" "$run/replay.js"

  # a report again without the state log, beside an earlier run's video (older
  # than the trace script): neither that video nor the earlier report's gait
  # figures and measures are shown, and those files are gone
  rm -f "$run/state.csv"
  touch -d '-1 hour' "$run/video.mp4"
  "$tools/report" "$run" >/dev/null 2>"$work/report.err"
  status=$?
  [[ $status -eq 1 ]] || fail "without a state log: exit status $status, expected 1"
  grep -q 'no state log state.csv' "$work/report.err" || fail "without a state log: said $(cat "$work/report.err")"
  grep -q 'Not shown: no state log' "$page" || fail "without a state log: the page does not say so"
  for gone in gait_diagram.png gait_diagram_strides.png track.png attitude.png joints.png gait.json; do
    grep -q -F "\"$gone\"" "$page" && fail "without a state log: the page shows the earlier $gone"
    [[ -e "$run/$gone" ]] && fail "without a state log: the earlier $gone is left beside the page"
  done
  grep -q '<video' "$page" && fail "an earlier run's video.mp4: the page shows it"
  grep -q "Not shown: video.mp4 is older than the trace script" "$page" ||
    fail "an earlier run's video.mp4: the page does not say why it is left out"
  [[ $(grep -c '<img' "$page") -eq 4 ]] || fail "without a state log: not just the 4 trace figures"

  # without a video: none shown
  rm -f "$run/video.mp4"
  "$tools/report" "$run" >/dev/null 2>"$work/report.err"
  grep -q '<video' "$page" && fail "without video.mp4: the page still shows a video"

  # refusals: one line naming the input, the status given
  printf 'pass,call,device,value\n' >"$work/calls.csv"
  for case in "report no-folder:2:not a folder:$work/none" "report no-trace:2:no trace script:$work" \
    "plot-gait missing:1:no such file:$work/none.csv" "plot-gait call-log:1:not a state log:$work/calls.csv" \
    "plot-gait no-argument:2:required:"; do
    IFS=: read -r name want message arg <<<"$case"
    err=$("$tools/${name%% *}" ${arg:+"$arg"} 2>&1 >/dev/null)
    status=$?
    [[ $status -eq $want && "$err" == *"$message"* && $(wc -l <<<"$err") -eq 1 ]] ||
      fail "$name: status $status, said '$err'"
  done
  ;;

browser)
  browser=$(command -v chromium || command -v chromium-browser) || skip "chromium not found (bash tools/setup installs it)"
  sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
  # WebGL on the software renderer, asked for: Chromium's own fallback to it
  # says so on the console
  gl=(--use-angle=swiftshader --enable-unsafe-swiftshader)

  # a copy of the page with a checker that writes its findings into the DOM:
  # every image decoded, the video's duration, and whether it plays
  inject_checker() {
    python3 - "$1" "$2" <<'PY'
import sys
src, dst = sys.argv[1:]
checker = """<pre id="report-check">pending</pre>
<script>
(function () {
  const out = document.getElementById("report-check");
  const result = {images: 0, broken: [], duration: null, played: null, error: null};
  const done = () => { out.textContent = JSON.stringify(result); };
  window.addEventListener("load", () => {
    for (const img of document.images) {
      result.images += 1;
      if (!(img.complete && img.naturalWidth > 0)) result.broken.push(img.getAttribute("src"));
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
text = open(src, encoding="utf-8").read()
open(dst, "w", encoding="utf-8").write(text.replace("</body>", checker + "</body>"))
PY
  }

  # check PAGE: the checker's JSON on standard output, the browser's log in
  # PAGE.log; the page runs in real time, as the video does, for 60 s at most
  check_page() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/browser_result.py" 60 "$1.log" "file://$1" -- \
      "$browser" --headless "${gl[@]}" --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" \
      --enable-logging=stderr --v=0 --autoplay-policy=no-user-gesture-required
  }

  # judge JSON LOG: the failures, one a line (none: the page is good)
  judge() {
    python3 - "$1" "$2" "$SECONDS_RUN" "$FRAME_RATE" <<'PY'
import json, sys
text, log, walked, rate = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
try:
    r = json.loads(text.replace("&quot;", '"'))
except ValueError:
    print(f"the checker wrote no result ({text!r})"); sys.exit()
if r["images"] < 9: print(f"{r['images']} images")
for src in r["broken"]: print(f"image does not decode: {src}")
if r["error"]: print(r["error"])
if r["duration"] is None or abs(r["duration"] - walked) > 1 / rate:
    print(f"video duration {r['duration']} s, walked {walked} s")
if not (r["played"] or 0) > 0: print(f"the video does not play (time advanced {r['played']})")
for line in open(log, errors="replace"):
    if ":CONSOLE" in line: print("console: " + line.strip())
PY
  }

  inject_checker "$page" "$run/check.html"
  result=$(check_page "$run/check.html")
  problems=$(judge "$result" "$run/check.html.log")
  # a video that has not started within the checker's time on a loaded
  # machine (every test running at once) gets one more look; anything else
  # wrong with the page, or a video that will not play twice, still fails
  if [[ "$problems" == "the video does not play (time advanced 0)" ]]; then
    result=$(check_page "$run/check.html")
    problems=$(judge "$result" "$run/check.html.log")
  fi
  [[ -z "$problems" ]] || fail "the report in the browser: $problems"

  # the checker itself catches a broken page: a missing image, a cut video
  # and a script error
  sed -e 's:src="track.png":src="missing.png":' -e 's:src="video.mp4":src="cut.mp4":' \
    -e 's:</body>:<script>undefined_function();</script></body>:' "$page" >"$run/broken.html"
  head -c 3000 "$run/video.mp4" >"$run/cut.mp4"
  inject_checker "$run/broken.html" "$run/check_broken.html"
  problems=$(judge "$(check_page "$run/check_broken.html")" "$run/check_broken.html.log")
  [[ "$problems" == *"missing.png"* ]] || fail "a missing image went unnoticed: $problems"
  [[ "$problems" == *"does not play"* || "$problems" == *"video error"* ]] || fail "a cut video went unnoticed: $problems"
  [[ "$problems" == *"console:"* ]] || fail "a script error went unnoticed: $problems"

  # the 3D replay: #t= opens it at that time, paused; two times give two
  # pictures; the slider moves the robot. The checker reads the view's pixels
  # and the view's own report of the time and the torso's position.
  inject_replay_checker() {
    python3 - "$1" "$2" <<'PY'
import sys
src, dst = sys.argv[1:]
checker = """<pre id="report-check">pending</pre>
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
text = open(src, encoding="utf-8").read()
open(dst, "w", encoding="utf-8").write(text.replace("</body>", checker + "</body>"))
PY
  }
  inject_replay_checker "$page" "$run/check_replay.html"
  at12=$(check_page "$run/check_replay.html#t=12")
  at20=$(check_page "$run/check_replay.html#t=20")
  problems=$(python3 - "$at12" "$at20" "$run"/check_replay.html*.log <<'PY'
import json, sys
try:
    a, b = (json.loads(t.replace("&quot;", '"')) for t in sys.argv[1:3])
except ValueError:
    print(f"the replay checker wrote no result ({sys.argv[1]!r}, {sys.argv[2]!r})"); sys.exit()
for r, want in ((a, 12), (b, 20)):
    if "error" in r: print(r["error"]); sys.exit()
    if abs(r["time"] - want) > 0.02: print(f"#t={want} opened the replay at {r['time']} s")
    if r["playing"] != "Play": print(f"#t={want}: the replay is not paused ({r['playing']})")
    s = r["slid"]
    if abs(s["time"] - want - 3) > 0.04: print(f"the slider at {want + 3} s shows {s['time']} s")
    if abs(s["torso"][0] - r["torso"][0]) < 0.01: print(f"the slider moved the torso {r['torso']} -> {s['torso']}: not at all")
    if s["picture"] == r["picture"]: print(f"the slider from {want} s changed nothing in the view")
if a["picture"] == b["picture"]: print("#t=12 and #t=20 give the same picture")
for log in sys.argv[3:]:
    for line in open(log, errors="replace"):
        if ":CONSOLE" in line: print("console: " + line.strip())
PY
)
  [[ -z "$problems" ]] || fail "the replay in the browser: $problems"

  # a screenshot of the page is not blank: many distinct pixel bytes
  "$browser" --headless "${gl[@]}" --no-first-run --disable-background-networking --disable-component-update \
    --disable-sync "${sandbox[@]}" --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" --hide-scrollbars \
    --window-size=1280,1600 --screenshot="$work/shot.png" "file://$page" >/dev/null 2>&1
  python3 "$(dirname "${BASH_SOURCE[0]}")/png_not_blank.py" "$work/shot.png" || fail "the screenshot is blank or not a PNG"
  ;;
esac

[[ $failures -eq 0 ]] || exit 1
echo "ok"
