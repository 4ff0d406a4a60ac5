#!/usr/bin/env bash
# tools/sweep on the physics-free stand-in, whose GPS moves at a set
# velocity, so every speed is known: a tiny sweep, failed runs among good
# ones, the statistics of a run summary, the cluster path (printed commands,
# then --collect), phases times worlds with their gait measures, and the
# argument refusals.
#   sweep_test.sh CONTROLLER SWEEP
set -uo pipefail

controller=$(realpath -- "$1")
sweep=$(realpath -- "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/sweep_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
# planar speed of a GPS moving at (0.3, 0, 0.4) m/s in the x-z ground plane
export HEXAPOD_SIM_GPS_VELOCITY=0.3,0,0.4
unset HEXAPOD_SIM_WORLD HEXAPOD_SIM_STEPS HEXAPOD_SIM_SECONDS HEXAPOD_SIM_ROBOT HEXAPOD_CONTROLLER

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_file() {
  local name=$1 path=$2 want=$3
  local got
  got=$(cat -- "$path" 2>/dev/null)
  [[ "$got" == "$want" ]] || fail "$name: $path reads"$'\n'"$got"$'\n'"expected"$'\n'"$want"
}

is_png() {
  [[ $(head -c 8 -- "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]
}

# 1. a tiny sweep: 2 phases of 15 s (3 averages each, the first dropped),
# the world chosen by option; plain progress lines on a standard error that
# is not a terminal
"$sweep" --phases 60,30 --seconds 15 --jobs 2 --world none --out "$work/tiny" \
  --controller "$controller" 2>"$work/tiny.err"
status=$?
[[ $status -eq 0 ]] || fail "tiny sweep: exit status $status: $(cat "$work/tiny.err")"
expect_file "tiny sweep" "$work/tiny/sweep.csv" "phase,mean,min,max,runs,averages,status
30,0.500000,0.500000,0.500000,1,2,ok
60,0.500000,0.500000,0.500000,1,2,ok"
is_png "$work/tiny/sweep.png" || fail "tiny sweep: no sweep.png"
for p in 30 60; do
  [[ -f "$work/tiny/phase_$p/Robot_sweep_$p.m" && -f "$work/tiny/phase_$p/sweep_$p.txt" ]] ||
    fail "tiny sweep: phase $p did not run in its own folder under its own robot name"
  grep -q "^phase  = .* ($p.000000)$" "$work/tiny/phase_$p/sweep_$p.txt" ||
    fail "tiny sweep: the run in phase_$p was not given phase $p"
done
grep -qx "sweep: phase 30: 0.500000 m/s over 2 averages (.* s)" "$work/tiny.err" ||
  fail "tiny sweep: no plain progress line for phase 30: $(cat "$work/tiny.err")"
grep -q $'\r' "$work/tiny.err" && fail "tiny sweep: terminal redraws on a standard error that is a file"

# 2. the cluster path: the printed one-phase commands, run by a shell, then
# --collect, give the same table
"$sweep" --print-commands --phases 30,60 --seconds 15 --world none --out "$work/printed" \
  --controller "$controller" >"$work/commands.sh" || fail "--print-commands failed"
[[ $(wc -l <"$work/commands.sh") -eq 2 ]] || fail "--print-commands: not one line per phase"
bash "$work/commands.sh" || fail "the printed commands failed"
"$sweep" --collect --out "$work/printed" 2>/dev/null || fail "--collect failed"
cmp -s "$work/tiny/sweep.csv" "$work/printed/sweep.csv" ||
  fail "printed commands + --collect: $(cat "$work/printed/sweep.csv")"
is_png "$work/printed/sweep.png" || fail "--collect: no sweep.png"

# 3. failed runs are reported and marked, the others kept; the reused output
# folder starts each run afresh (runs stays 1, not 2); the world comes from
# the environment this time
cat >"$work/flaky" <<EOF
#!/usr/bin/env bash
case "\$1" in
  45) echo "flaky: refusing phase 45"; exit 3 ;;
  60) export HEXAPOD_SIM_REMOVE=gps ;;
  75) kill -KILL \$\$ ;;
esac
exec "$controller" "\$@"
EOF
chmod +x "$work/flaky"
HEXAPOD_SIM_WORLD=none "$sweep" --phases 30:75:15 --seconds 15 --out "$work/tiny" \
  --controller "$work/flaky" 2>"$work/flaky.err"
status=$?
[[ $status -eq 1 ]] || fail "failed runs: exit status $status, expected 1"
expect_file "failed runs" "$work/tiny/sweep.csv" "phase,mean,min,max,runs,averages,status
30,0.500000,0.500000,0.500000,1,2,ok
45,,,,0,0,failed: exit status 3
60,,,,1,0,no speed: fewer than two averages
75,,,,0,0,failed: killed by SIGKILL"
grep -q "^sweep: phase 45 NOT OK: failed: exit status 3; .*(flaky: refusing phase 45)$" "$work/flaky.err" ||
  fail "failed runs: phase 45 not reported: $(cat "$work/flaky.err")"
grep -q "^sweep: 3 of 4 runs did not give a speed in order: " "$work/flaky.err" ||
  fail "failed runs: no closing report: $(cat "$work/flaky.err")"
is_png "$work/tiny/sweep.png" || fail "failed runs: no sweep.png for the good run"

# 4. the statistics of a run summary holding two runs: each run's first
# average is dropped, the rest pooled (mean 2, min 1, max 3 of 1, 3, 2)
mkdir -p "$work/pooled/phase_90"
cp "$work/printed/phase_30/Robot_sweep_30.m" "$work/pooled/phase_90/Robot_sweep_90.m"
{
  for run in "9.000000 1.000000 3.000000" "9.000000 2.000000"; do
    printf -- '----------------------------------------\nomega  = 3.141593\n'
    printf 'phase  = 1.570796 (90.000000)\ntau    = 0.183776\nk      = 1.152382\nthresh = 0.707107\n\n'
    t=11.616000
    for v in $run; do printf ' t = %s, avSpeed = %s\n' "$t" "$v"; done
  done
} >"$work/pooled/phase_90/sweep_90.txt"
"$sweep" --collect --phases 90 --out "$work/pooled" 2>/dev/null || fail "--collect of a pooled summary failed"
expect_file "pooled summary" "$work/pooled/sweep.csv" "phase,mean,min,max,runs,averages,status
90,2.000000,1.000000,3.000000,2,3,ok"

# 5. phases times worlds (and seeds of the rough world): the world and seed
# columns, the gait measures from each run's state log through the measures
# tool, its failures as statuses, the map. A wrapper stands in for the
# physics: it leaves a state log naming what the run was given on its
# first line, then a row a step, and runs the physics-free robot; the fake
# measures tool reads that line back.
cat >"$work/worldly" <<EOF
#!/usr/bin/env bash
steps=\$(awk -v s="\$HEXAPOD_SIM_SECONDS" 'BEGIN { printf "%d", int(s / 0.016 + 0.5) }')
{ echo "# phase=\$1 world=\$HEXAPOD_SIM_WORLD seed=\${HEXAPOD_SIM_SEED-}"; echo pass; seq "\$steps"; } >"\$HEXAPOD_SIM_STATE"
exec env -u HEXAPOD_SIM_STATE -u HEXAPOD_SIM_SEED HEXAPOD_SIM_WORLD=none "$controller" "\$@"
EOF
cat >"$work/measures" <<'EOF'
#!/usr/bin/env python3
# fake gait measures: net_speed = phase / 1000, cost_of_transport = seed,
# heading_change = the world's name length; ice has no duty factor, steps fails
import json, sys
state, out = sys.argv[1], sys.argv[3]
fields = dict(item.split("=", 1) for item in open(state).readline().split()[1:])
if fields["world"] == "steps":
    sys.exit("measures: steps: no strides found")
values = {"net_speed": float(fields["phase"]) / 1000, "cost_of_transport": float(fields["seed"] or 0),
          "heading_change": len(fields["world"]), "mean_duty_factor": 0.5}
if fields["world"] == "ice":
    del values["mean_duty_factor"]
json.dump(values, open(out, "w"))
EOF
chmod +x "$work/worldly" "$work/measures"
grid_header="world,seed,phase,mean,min,max,runs,averages,status,net_speed,cost_of_transport,heading_change,mean_duty_factor,measures,path_speed,steady_net_speed,steady_cost_of_transport,seeds"
for m in net_speed cost_of_transport heading_change mean_duty_factor path_speed steady_net_speed steady_cost_of_transport; do
  grid_header+=",${m}_mean,${m}_min,${m}_max"
done
grid_header+=",net_speed_low,net_speed_high,steady_cost_of_transport_low,steady_cost_of_transport_high"
speeds="0.500000,0.500000,0.500000,1,2,ok"
# a gait's columns after the run's: seeds, then mean,min,max of each measure
# (the fake tool gives no path speed and no steady window), then the ranges
# of the tie rule: over the seeds, or one seed's one window
gait() {   # SEEDS NET COT_MEAN COT_MIN COT_MAX HEADING DUTY
  local duty=${7:+$7,$7,$7}
  echo "$1,$2,$2,$2,$3,$4,$5,$6,$6,$6,${duty:-,,},,,,,,,,,,$2,$2,,"
}
no_gait=",,,,0,,,,,,,,,,,,,,,,,,,,,,,,,"
grid_csv="$grid_header
flat,,30,$speeds,0.030000,0.000000,4.000000,0.500000,ok,,,,$(gait 1 0.030000 0.000000 0.000000 0.000000 4.000000 0.500000)
flat,,60,$speeds,0.060000,0.000000,4.000000,0.500000,ok,,,,$(gait 1 0.060000 0.000000 0.000000 0.000000 4.000000 0.500000)
rough,3,30,$speeds,0.030000,3.000000,5.000000,0.500000,ok,,,,$(gait 2 0.030000 4.000000 3.000000 5.000000 5.000000 0.500000)
rough,3,60,$speeds,0.060000,3.000000,5.000000,0.500000,ok,,,,$(gait 2 0.060000 4.000000 3.000000 5.000000 5.000000 0.500000)
rough,5,30,$speeds,0.030000,5.000000,5.000000,0.500000,ok,,,,$(gait 2 0.030000 4.000000 3.000000 5.000000 5.000000 0.500000)
rough,5,60,$speeds,0.060000,5.000000,5.000000,0.500000,ok,,,,$(gait 2 0.060000 4.000000 3.000000 5.000000 5.000000 0.500000)
ice,,30,$speeds,0.030000,0.000000,3.000000,,incomplete: no mean_duty_factor,,,,$(gait 1 0.030000 0.000000 0.000000 0.000000 3.000000)
ice,,60,$speeds,0.060000,0.000000,3.000000,,incomplete: no mean_duty_factor,,,,$(gait 1 0.060000 0.000000 0.000000 0.000000 3.000000)
steps,,30,$speeds,,,,,no measures: gait-measures exit status 1: measures: steps: no strides found$no_gait
steps,,60,$speeds,,,,,no measures: gait-measures exit status 1: measures: steps: no strides found$no_gait"
grid_args=(--phases 30,60 --seconds 15 --worlds flat,rough,ice,steps --seeds 3,5 --controller "$work/worldly")
"$sweep" "${grid_args[@]}" --measures-tool "$work/measures" --out "$work/grid" 2>"$work/grid.err"
status=$?
[[ $status -eq 0 ]] || fail "worlds sweep: exit status $status: $(cat "$work/grid.err")"
expect_file "worlds sweep" "$work/grid/sweep.csv" "$grid_csv"
[[ "$(head -n 1 "$work/grid/rough_seed5/phase_60/state.csv" 2>/dev/null)" == "# phase=60 world=rough seed=5" ]] ||
  fail "worlds sweep: the run of rough seed 5 at 60 was not given its world, seed and state log"
is_png "$work/grid/sweep.png" && is_png "$work/grid/sweep_map.png" || fail "worlds sweep: no sweep.png or sweep_map.png"
# the fastest gait of a world is the one of the greatest net speed where the
# runs have measures (all reported speeds are equal here), else by reported
# speed; a world's seeds are runs of one gait
grep -qx "sweep: fastest on rough (seeds 3, 5) by net speed: phase 60 at 0.060000 m/s (0.060000 to 0.060000, 2 seeds); next phase 30 at 0.030000 m/s (0.030000 to 0.030000, 2 seeds)" "$work/grid.err" &&
  grep -qx "sweep: fastest on flat by net speed: phase 60 at 0.060000 m/s; next phase 30 at 0.030000 m/s" "$work/grid.err" &&
  grep -qx "sweep: fastest on steps by reported speed (path length; no net speed without gait measures): phase 30 at 0.500000 m/s" "$work/grid.err" &&
  grep -qx "sweep: cheapest on flat: no run has a steady window (see measures.json)" "$work/grid.err" ||
  fail "worlds sweep: fastest lines not by net speed where measured: $(grep -E "fastest|cheapest" "$work/grid.err")"
is_png "$work/grid/sweep_cot.png" && fail "worlds sweep: a cost of transport plot without a steady window"
grep -qx "sweep: no run has a steady-window cost of transport: no sweep_cot.png or sweep_cot_map.png" "$work/grid.err" ||
  fail "worlds sweep: the missing cost of transport plots not said: $(cat "$work/grid.err")"
# the same runs through the printed commands, then --collect
"$sweep" "${grid_args[@]}" --print-commands --out "$work/grid_printed" >"$work/grid_commands.sh"
bash "$work/grid_commands.sh" || fail "worlds sweep: the printed commands failed"
"$sweep" "${grid_args[@]}" --collect --measures-tool "$work/measures" --out "$work/grid_printed" 2>/dev/null ||
  fail "worlds sweep: --collect failed"
cmp -s "$work/grid/sweep.csv" "$work/grid_printed/sweep.csv" ||
  fail "worlds sweep: printed commands + --collect: $(cat "$work/grid_printed/sweep.csv")"
# without --measures-tool the sweep measures in-process, needing no program
# beside it; a state log that is none is named in the run's row
mkdir -p "$work/alone"
cp "$sweep" "$work/alone/sweep"
cp -r "$(dirname -- "$sweep")/hexapod" "$work/alone/hexapod"
"$work/alone/sweep" --phases 30 --seconds 15 --worlds flat --controller "$work/worldly" --out "$work/bare" \
  2>"$work/bare.err"
expect_file "in-process measures" "$work/bare/sweep.csv" "$grid_header
flat,,30,$speeds,,,,,no measures: $work/bare/flat/phase_30/state.csv: not a state log (no header with a t_s column)$no_gait"
grep -q "no run has gait measures: sweep.png and sweep_map.png show the reported speed" "$work/bare.err" ||
  fail "in-process measures: the reported speed's figures not said: $(cat "$work/bare.err")"

# 6. refusals: one line, exit status 2, nothing written
while IFS='|' read -r name message args; do
  [[ -z "$name" ]] && continue
  read -r -a argv <<<"$args"
  err=$("$sweep" --out "$work/refused" --controller "$controller" "${argv[@]}" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 2 ]] || fail "$name: exit status $status, expected 2"
  [[ "$err" == "sweep: $message"* ]] || fail "$name: said '$err', expected 'sweep: $message'"
  [[ $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || fail "$name: more than one line: $err"
  [[ -e "$work/refused" ]] && fail "$name: created the output folder"
done <<'CASES'
bad item in the list  |--phases '30,abc': 'abc' is not a number of degrees|--phases 30,abc
empty item            |--phases '30,,45': an empty item|--phases 30,,45
backward range        |--phases '90:30:15': the range 90:30:15 runs backwards|--phases 90:30:15
zero step             |--phases '30:90:0': the step of 30:90:0 must be above 0|--phases 30:90:0
phase twice           |--phases '45,30:60:15': phase 45 is listed twice|--phases 45,30:60:15
non-numeric seconds   |--seconds 'ten': not a number of seconds|--seconds ten
infinite seconds      |--seconds 'inf': not a number of seconds|--seconds inf
too short for a speed |--seconds 12: too short|--seconds 12
no jobs               |--jobs 0: needs 1 or more|--jobs 0
negative jobs         |--jobs -2: needs 1 or more|--jobs -2
fractional jobs       |--jobs '1.5': not a whole number|--jobs 1.5
unknown option        |unrecognized arguments: --phase|--phase 30
missing controller    |controller binary not found: /nonexistent/hexapod_controller (--controller)|--controller /nonexistent/hexapod_controller
world and worlds      |--world and --worlds: give one of them|--world none --worlds flat
one name, two worlds  |--worlds 'a/hill.xml,b/hill.xml': world hill is listed twice|--worlds a/hill.xml,b/hill.xml
no ground to measure  |--worlds 'flat,none': none has no ground|--worlds flat,none
bad world name        |--worlds 'Flat': 'Flat' is neither a world name|--worlds Flat
seeds without worlds  |--seeds: only with --worlds|--seeds 1
seeds without rough   |--seeds: no world of --worlds takes a seed|--worlds flat --seeds 1
negative seed         |--seeds '-1': '-1' is neither a whole number nor START:STOP|--worlds rough --seeds -1
seed too large        |--seeds '4294967296': 4294967296 is above 4294967295|--worlds rough --seeds 4294967296
seed twice            |--seeds '1:3,2': a seed is listed twice|--worlds rough --seeds 1:3,2
slurm option alone    |--partition: only with --slurm|--partition debug
slurm and collect     |--slurm: not with --collect or --print-commands|--slurm --collect
no runs per task      |--runs-per-task 0: needs 1 or more|--slurm --runs-per-task 0
option as a value     |--account '-x': not a Slurm account|--slurm --account=-x
missing measures tool |--measures-tool /nonexistent/m: not an executable file|--worlds flat --measures-tool /nonexistent/m
CASES
err=$(HEXAPOD_CONTROLLER=/nonexistent/hc "$sweep" --out "$work/refused" 2>&1)
[[ $? -eq 2 && "$err" == "sweep: controller binary not found: /nonexistent/hc (HEXAPOD_CONTROLLER)"* ]] ||
  fail "HEXAPOD_CONTROLLER naming a missing binary: $err"

# 6. a HEXAPOD_SIM_* name the stand-in does not know (it would refuse every
# run) is named once and not passed on, to the runs or the printed commands
HEXAPOD_SIM_SECOND=5 "$sweep" --phases 30 --seconds 15 --world none --out "$work/unknown" \
  --controller "$controller" 2>"$work/unknown.err" || fail "unknown setting: the sweep failed: $(cat "$work/unknown.err")"
grep -qx "sweep: not passed to the runs (not stand-in settings): HEXAPOD_SIM_SECOND" "$work/unknown.err" ||
  fail "unknown setting: not named: $(cat "$work/unknown.err")"
grep -q ",ok$" "$work/unknown/sweep.csv" || fail "unknown setting: the run failed: $(cat "$work/unknown/sweep.csv")"
HEXAPOD_SIM_SECOND=5 "$sweep" --print-commands --phases 30 --seconds 15 --world none --out "$work/unknown" \
  --controller "$controller" 2>/dev/null | grep -q -- "-u HEXAPOD_SIM_SECOND " ||
  fail "unknown setting: passed on by the printed command"

# an environment name that is shell text runs nothing in the printed commands
# (nor in a job array's tasks, which run the same lines)
env "HEXAPOD_SIM_X;touch\${IFS}$work/injected;#=1" "$sweep" --print-commands --phases 30 --seconds 15 \
  --world none --out "$work/quoted" --controller "$controller" 2>/dev/null >"$work/quoted.sh"
bash "$work/quoted.sh" || fail "unknown setting that is shell text: the printed command failed: $(cat "$work/quoted.sh")"
[[ -e "$work/injected" ]] && fail "unknown setting that is shell text: ran as a command: $(cat "$work/quoted.sh")"
[[ -f "$work/quoted/phase_30/sweep_30.txt" ]] || fail "unknown setting that is shell text: no run"

# 7. a relative model file, by option, list item or environment, is the file
# seen from where the sweep starts, not from each run's own folder
cat >"$work/modelled" <<EOF
#!/usr/bin/env bash
[[ -f "\$HEXAPOD_SIM_WORLD" ]] || { echo "modelled: no model file \$HEXAPOD_SIM_WORLD in \$PWD"; exit 4; }
exec env -u HEXAPOD_SIM_STATE HEXAPOD_SIM_WORLD=none "$controller" "\$@"
EOF
chmod +x "$work/modelled"
mkdir -p "$work/rel/w"
: >"$work/rel/w/hexapod.xml"
while IFS='|' read -r name setting args; do
  [[ -z "$name" ]] && continue
  name=${name// /}
  read -r -a argv <<<"$args"
  (cd "$work/rel" && env ${setting:+"$setting"} "$sweep" --phases 30 --seconds 15 --out "out_$name" \
    --controller "$work/modelled" --measures-tool "$work/measures" "${argv[@]}" 2>"$work/rel/$name.err")
  grep -Eq "(^|,)30,0.500000,0.500000,0.500000,1,2,ok" "$work/rel/out_$name/sweep.csv" 2>/dev/null ||
    fail "relative model file by $name: the run did not find it: $(cat "$work/rel/$name.err")"
done <<'CASES'
option      ||--world w/hexapod.xml
list        ||--worlds w/hexapod.xml
environment |HEXAPOD_SIM_WORLD=w/hexapod.xml|
CASES

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "sweep: all checks passed"
