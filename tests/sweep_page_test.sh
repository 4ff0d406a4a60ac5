#!/usr/bin/env bash
# A small real sweep over worlds (flat and rough with two seeds, two phases),
# then its page, tools/report SWEEP_DIR, in headless Chromium: it loads with
# no console errors, every image decodes, every run's link resolves to that
# run's report.html, and the page's verdicts are the sweep's closing lines.
#   sweep_page_test.sh CONTROLLER TOOLS_DIR [SCREENSHOT]
# Exit status 77 (a CTest skip) where gnuplot or chromium is absent.
set -uo pipefail

controller=$(realpath -- "$1")
tools=$(realpath -- "$2")
screenshot=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/sweep_page_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "SKIP: $*"
  exit 77
}

command -v gnuplot >/dev/null 2>&1 || skip "gnuplot not found (bash tools/setup installs it)"
browser=$(command -v chromium || command -v chromium-browser) || skip "chromium not found (bash tools/setup installs it)"
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)

out=$work/sweep
env -u HEXAPOD_SIM_SEED "$tools/sweep" --worlds flat,rough --seeds 1,2 --phases 120,180 --seconds 16 --jobs 4 \
  --controller "$controller" --out "$out" 2>"$work/sweep.err" ||
  { echo "the sweep failed: $(tail -n 3 "$work/sweep.err")" >&2; exit 1; }
grep -q "^sweep: wrote $out/report.html$" "$work/sweep.err" || fail "the sweep did not say it wrote its page"
for run in "$out"/*/phase_*; do
  [[ -s $run/report.html && -s $run/gait_diagram_strides.png ]] || fail "$run: no run page or gait diagram"
  grep -q -- "--no-trace-figures" "$run/report.html" || fail "$run: the page does not say it left out the trace figures"
done

# tools/report SWEEP_DIR writes the same page again and prints its path
page=$out/report.html
rm -f "$page"
printed=$("$tools/report" "$out" 2>"$work/report.err")
status=$?
# a 16 s run has no steady window: no cost figures, said as notes, not failures
[[ $status -eq 0 && "$printed" == "$page" && -s $page ]] ||
  fail "tools/report $out: status $status, printed '$printed': $(cat "$work/report.err")"

# the verdicts on the page are the sweep's closing lines, word for word
python3 - "$page" "$work/sweep.err" <<'PY' || fail "the page's verdicts are not the sweep's"
import html.parser, sys
class Items(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.items = []; self.inside = False; self.tie = False
    def handle_starttag(self, tag, attrs):
        if tag == "ul" and ("class", "verdicts") in attrs: self.inside = True
        elif tag == "li" and self.inside: self.items.append("")
        elif tag == "span" and ("class", "tie") in attrs: self.tie = True
    def handle_endtag(self, tag):
        if tag == "ul": self.inside = False
        elif tag == "span": self.tie = False
    def handle_data(self, data):
        if self.inside and self.items and not self.tie: self.items[-1] += data
p = Items(); p.feed(open(sys.argv[1], encoding="utf-8").read())
said = [l[len("sweep: "):].rstrip("\n") for l in open(sys.argv[2])
        if l.startswith(("sweep: fastest on ", "sweep: cheapest on "))]
got = [i.strip() for i in p.items]
if not said or got != said:
    sys.exit(f"page {got}\nsweep {said}")
PY

# every run's link on the page resolves to an existing report.html inside the sweep
python3 - "$page" <<'PY' || fail "the page's run links"
import html.parser, os, sys, urllib.parse
page = sys.argv[1]
class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.links = set()
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and a.get("href", "").endswith("report.html"): self.links.add(a["href"])
p = Links(); p.feed(open(page, encoding="utf-8").read())
base = os.path.dirname(page)
runs = sorted(os.path.relpath(os.path.join(r, "report.html"), base)
              for w in os.listdir(base) if os.path.isdir(os.path.join(base, w)) and w != ".replay_viewer"
              for r in [os.path.join(base, w, n) for n in os.listdir(os.path.join(base, w))])
links = sorted(urllib.parse.unquote(h) for h in p.links)
if links != runs or len(runs) != 6:
    sys.exit(f"links {links}, runs {runs}")
PY

# in the browser: loaded, every image decoded, no console message
checked=$work/sweep/check.html
python3 - "$page" "$checked" <<'PY'
import sys
src, dst = sys.argv[1:]
checker = """<pre id="page-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const result = {images: 0, broken: []};
  for (const img of document.images) {
    result.images += 1;
    if (!(img.complete && img.naturalWidth > 0)) result.broken.push(img.getAttribute("src"));
  }
  document.getElementById("page-check").textContent = JSON.stringify(result);
});
</script>
"""
text = open(src, encoding="utf-8").read()
open(dst, "w", encoding="utf-8").write(text.replace("</body>", checker + "</body>"))
PY
check_page() {
  "$browser" --headless --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    "${sandbox[@]}" --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" --enable-logging=stderr --v=0 \
    --virtual-time-budget=10000 --dump-dom "file://$1" 2>"$1.log" |
    sed -n 's:.*<pre id="page-check">\(.*\)</pre>.*:\1:p'
}
judge() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
text, log, want = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    r = json.loads(text.replace("&quot;", '"'))
except ValueError:
    print(f"the checker wrote no result ({text!r})"); sys.exit()
if r["images"] != want: print(f"{r['images']} images, expected {want}")
for src in r["broken"]: print(f"image does not decode: {src}")
for line in open(log, errors="replace"):
    if ":CONSOLE" in line: print("console: " + line.strip())
PY
}
# the two figures of a sweep without a steady window and the six runs' gait diagrams
problems=$(judge "$(check_page "$checked")" "$checked.log" 8)
[[ -z "$problems" ]] || fail "the sweep's page in the browser: $problems"

# the checker catches a broken page: a missing image and a script error
sed -e 's:src="sweep.png":src="missing.png":' -e 's:</body>:<script>undefined_function();</script></body>:' \
  "$checked" >"$work/sweep/broken.html"
problems=$(judge "$(check_page "$work/sweep/broken.html")" "$work/sweep/broken.html.log" 8)
[[ "$problems" == *"missing.png"* && "$problems" == *"console:"* ]] ||
  fail "the checker missed a broken image or a script error: '$problems'"

# a screenshot is not blank
shot=${screenshot:-$work/shot.png}
"$browser" --headless --no-first-run --disable-background-networking --disable-component-update --disable-sync \
  "${sandbox[@]}" --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" --hide-scrollbars \
  --window-size=1280,2000 --screenshot="$shot" "file://$page" >/dev/null 2>&1
python3 "$(dirname "${BASH_SOURCE[0]}")/png_not_blank.py" "$shot" || fail "the screenshot is blank or not a PNG"

[[ $failures -eq 0 ]] || exit 1
echo "ok"
