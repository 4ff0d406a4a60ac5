#!/usr/bin/env bash
# tools/sweep --slurm through a real single-node Slurm cluster that this test
# starts in a folder of its own and stops by process id: the job array's
# table equals a local sweep's byte for byte (a killed run included; phases
# times worlds and seeds too; an output folder named with shell text and
# sbatch's % patterns too), an array sbatch refuses leaves the earlier sweep
# as it was, a task that cannot see the output folder says so, one that
# cannot start keeps its run in the table with the reason, a run that ends in
# order on the task's SIGTERM (the time limit's) keeps its own status, and a
# SIGTERM to the sweep cancels the array. Skipped (77) where the
# daemons cannot start.
#   slurm_test.sh CONTROLLER SWEEP WORLD.xml
set -uo pipefail

controller=$(realpath -- "$1")
sweep=$(realpath -- "$2")
world=$(realpath -- "$3")
here=$(dirname -- "$(realpath -- "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/slurm_test.XXXXXX")
# munged refuses a socket below a folder that is not executable by all
chmod 0755 "$work"
source "$here/slurm_cluster.sh"
failures=0
unset HEXAPOD_SIM_WORLD HEXAPOD_SIM_STEPS HEXAPOD_SIM_SECONDS HEXAPOD_SIM_ROBOT HEXAPOD_CONTROLLER \
  HEXAPOD_SIM_GPS_VELOCITY

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# a port that another program holds: a cluster whose ports clash with it
# starts on its second try, and fails (not a skip) when both tries clash
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1]); sys.stdout.flush(); time.sleep(600)' >"$work/held" &
holder=$!
trap 'cluster_stop; kill "$holder" 2>/dev/null; rm -rf -- "$work"' EXIT
for ((i = 0; i < 50; i++)); do [[ -s "$work/held" ]] && break; sleep 0.1; done
held=$(<"$work/held")
eval "$(declare -f cluster_free_ports | sed '1s/cluster_free_ports/cluster_kernel_ports/')"
clashes=1   # how many tries get the held port
cluster_free_ports() {
  echo >>"$work/tries"
  if (($(wc -l <"$work/tries") <= clashes)); then echo "$held $(cluster_kernel_ports | cut -d' ' -f2)"
  else cluster_kernel_ports; fi
}
clashes=2
cluster_start "$work/clashing" 2>"$work/clashing.err"
status=$?
[[ $status -eq 0 || $status -eq 77 ]] &&
  fail "ports in use on both tries: status $status, expected a failure: $(cat "$work/clashing.err")"
cluster_stop
rm -f -- "$work/tries"
clashes=1
cluster_start "$work/cluster" 2>"$work/cluster.err"
status=$?
grep -q "^note: a Slurm port ($held [0-9]*) was in use" "$work/cluster.err" ||
  fail "a port in use on the first try: no note of it: $(cat "$work/cluster.err")"
[[ $status -eq 0 ]] || { cat "$work/cluster.err" >&2; exit "$status"; }

# 1. four gaits on the physics world, short runs, and a fifth run that is
# killed: the array (two runs a task) gives the local sweep's table
cat >"$work/killing" <<EOF
#!/usr/bin/env bash
[[ "\$1" == 45 ]] && kill -KILL \$\$
exec "$controller" "\$@"
EOF
chmod +x "$work/killing"
sweep_args=(--phases 45,60,90,120,150 --seconds 14 --world "$world" --controller "$work/killing")
"$sweep" "${sweep_args[@]}" --out "$work/local" 2>"$work/local.err"
[[ $? -eq 1 ]] || fail "local sweep: expected exit status 1 (one killed run): $(cat "$work/local.err")"
"$sweep" "${sweep_args[@]}" --slurm --runs-per-task 2 --out "$work/array" 2>"$work/array.err"
status=$?
[[ $status -eq 1 ]] || fail "slurm sweep: exit status $status, expected 1: $(cat "$work/array.err")"
cmp -s "$work/local/sweep.csv" "$work/array/sweep.csv" ||
  fail "slurm sweep: sweep.csv differs from the local one:"$'\n'"$(diff "$work/local/sweep.csv" "$work/array/sweep.csv")"
grep -q '^45,,,,0,0,failed: killed by SIGKILL$' "$work/array/sweep.csv" ||
  fail "slurm sweep: the killed run is not in the table as killed: $(cat "$work/array/sweep.csv")"
[[ $(grep -c ',ok$' "$work/array/sweep.csv") -eq 4 ]] || fail "slurm sweep: not four good gaits"
grep -q "^sweep: job array [0-9]*: 5 runs of 14 s in 3 tasks" "$work/array.err" ||
  fail "slurm sweep: no submission line: $(cat "$work/array.err")"
[[ $(head -c 8 -- "$work/array/sweep.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "slurm sweep: no sweep.png"

# the same for phases times worlds and seeds, one run a task
grid_args=(--phases 90,150 --seconds 14 --worlds "$world,$(dirname -- "$world")/rough.xml" --seeds 1,2
  --controller "$controller")
"$sweep" "${grid_args[@]}" --out "$work/grid_local" 2>"$work/grid_local.err" ||
  fail "local worlds sweep: $(cat "$work/grid_local.err")"
"$sweep" "${grid_args[@]}" --slurm --out "$work/grid_array" 2>"$work/grid_array.err" ||
  fail "slurm worlds sweep: $(cat "$work/grid_array.err")"
cmp -s "$work/grid_local/sweep.csv" "$work/grid_array/sweep.csv" ||
  fail "slurm worlds sweep: sweep.csv differs from the local one:"$'\n'"$(diff "$work/grid_local/sweep.csv" "$work/grid_array/sweep.csv")"
[[ $(grep -c '^rough,[12],' "$work/grid_array/sweep.csv") -eq 4 ]] ||
  fail "slurm worlds sweep: not two seeds of rough: $(cat "$work/grid_array/sweep.csv")"

# an output folder whose name holds shell text and sbatch's file name
# patterns: the same table as a local sweep, and nothing of the text is run
odd="$work/odd %j %a 'q' \$(touch pwned) ; \`touch pwned\` é"
odd_args=(--phases 30,60 --seconds 14 --world none --controller "$controller")
"$sweep" "${odd_args[@]}" --out "$work/odd_local" 2>"$work/odd_local.err" ||
  fail "local sweep: $(cat "$work/odd_local.err")"
"$sweep" "${odd_args[@]}" --slurm --out "$odd" 2>"$work/odd.err" ||
  fail "slurm sweep into '$odd': $(cat "$work/odd.err")"
cmp -s "$work/odd_local/sweep.csv" "$odd/sweep.csv" ||
  fail "slurm sweep into '$odd': table differs: $(cat "$odd/sweep.csv" 2>&1)"
[[ -z "$(find "$work" -name pwned)" ]] || fail "slurm sweep into '$odd': the folder's name was run as shell code"
[[ -f "$odd/slurm/task_1.out" && -f "$odd/slurm/task_2.out" ]] ||
  fail "slurm sweep into '$odd': the tasks' output is not in its slurm folder"

# an array sbatch refuses leaves the earlier sweep in the folder as it was
before=$(cd "$work/array" && find . -type f -exec md5sum {} + | sort)
"$sweep" "${sweep_args[@]}" --slurm --partition nonexistent --out "$work/array" 2>"$work/refused.err"
status=$?
[[ $status -eq 1 ]] && grep -q "^sweep: sbatch refused the job array: " "$work/refused.err" ||
  fail "refused array: exit status $status: $(cat "$work/refused.err")"
[[ "$(cd "$work/array" && find . -type f -exec md5sum {} + | sort)" == "$before" ]] ||
  fail "refused array: the earlier sweep's files changed"

# 2. a task that reads another folder than the submitter's refuses to run
out=$(SLURM_ARRAY_TASK_ID=1 bash "$work/array/slurm/task.sh" "$work/local" 1 0123 2>&1)
[[ $? -eq 2 && "$out" == "sweep task 1: cannot see the sweep's output folder $work/local on "*"file system the nodes share"* ]] ||
  fail "task on a folder it cannot see: said '$out'"
# a run that ends in order on the signal that reaches its whole task (as
# scancel's does) keeps its own status: the task's wait is cut short by the
# signal, and the run may be gone by the time the task looks (a race: tried
# twenty times, each of which gave 143 about half the time)
mkdir -p "$work/term"
echo 0123 >"$work/term/token"
printf '%s\0' "$work/term" none.txt perl -e '$SIG{TERM} = sub { exit 0 }; kill "TERM", -getpgrp(); sleep 5' \
  >"$work/term/run_1.argv"
got=""
for ((i = 0; i < 20; i++)); do
  rm -f -- "$work/term/run_1.status"
  SLURM_ARRAY_TASK_ID=1 setsid -w bash "$work/array/slurm/task.sh" "$work/term" 1 0123 2>/dev/null
  got+="$(cut -d' ' -f1 "$work/term/run_1.status" 2>/dev/null || echo none) "
done
[[ "$got" == "$(printf '0 %.0s' {1..20})" ]] ||
  fail "a run that ended in order on the task's SIGTERM: statuses $got, expected 0 each time"
# a task that cannot start (here: its error file cannot be opened, as on a
# node without the folder) keeps its run in the table with Slurm's reason
"$sweep" --phases 30 --seconds 14 --world none --controller "$controller" --slurm \
  --sbatch-option=--error=/nonexistent/task_%a.err --out "$work/unstarted" 2>"$work/unstarted.err"
status=$?
[[ $status -eq 1 ]] || fail "task that cannot start: exit status $status, expected 1"
# (Slurm 22.05 gives the reason JobLaunchFailure; others may word it otherwise)
[[ "$(cat "$work/unstarted/sweep.csv" 2>/dev/null)" == "phase,mean,min,max,runs,averages,status
30,,,,0,0,failed: Slurm task 1 ended FAILED "*" before this run and left nothing in $work/unstarted "* ]] ||
  fail "task that cannot start: table $(cat "$work/unstarted/sweep.csv" 2>&1)"

# 3. SIGTERM to the sweep cancels the array: its runs are interrupted, the
# table is still written, the tasks leave the queue
cat >"$work/slow" <<'EOF'
#!/usr/bin/env bash
exec sleep 120
EOF
chmod +x "$work/slow"
"$sweep" --phases 30,60 --seconds 14 --world none --controller "$work/slow" --slurm --out "$work/cancel" \
  2>"$work/cancel.err" &
sweep_pid=$!
for ((i = 0; i < 150; i++)); do
  [[ -f "$work/cancel/slurm/task_1.started" && -f "$work/cancel/slurm/task_2.started" ]] && break
  sleep 0.1
done
kill -TERM "$sweep_pid"
wait "$sweep_pid"
status=$?
[[ $status -eq 130 ]] || fail "cancelled sweep: exit status $status, expected 130: $(cat "$work/cancel.err")"
[[ "$(cat "$work/cancel/sweep.csv" 2>/dev/null)" == "phase,mean,min,max,runs,averages,status
30,,,,0,0,interrupted
60,,,,0,0,interrupted" ]] || fail "cancelled sweep: table $(cat "$work/cancel/sweep.csv" 2>&1)"
job=$(sed -n 's/^sweep: job array \([0-9]*\):.*/\1/p' "$work/cancel.err")
left=$(squeue -h -j "$job" -o '%T' 2>/dev/null | grep -c -v '^COMPLETING$')
[[ -n "$job" && $left -eq 0 ]] || fail "cancelled sweep: job '$job' still has $left task(s) in the queue"
grep -q "interrupted: cancelling job array $job" "$work/cancel.err" || fail "cancelled sweep: no cancel line"

# a run that ends in order at the time limit keeps its own status: Slurm
# then sends SIGTERM to every process of the task, as scancel --full does
"$sweep" --phases 30 --seconds 1e9 --world "$world" --controller "$controller" --slurm --out "$work/limit" \
  2>"$work/limit.err" &
sweep_pid=$!
for ((i = 0; i < 150; i++)); do
  [[ -s "$work/limit/phase_30/console.txt" ]] && break
  sleep 0.1
done
job=$(sed -n 's/^sweep: job array \([0-9]*\):.*/\1/p' "$work/limit.err")
scancel --full --signal=TERM "$job"
wait "$sweep_pid"
status=$?
[[ $status -eq 1 ]] || fail "run at the time limit: exit status $status, expected 1: $(cat "$work/limit.err")"
grep -q '^30,.*,interrupted$' "$work/limit/sweep.csv" ||
  fail "run at the time limit: not interrupted in order: $(cat "$work/limit/sweep.csv" 2>&1)"
leftover=$(find "$work" -maxdepth 3 -name '.slurm.*')
[[ -z "$leftover" ]] || fail "array files left aside: $leftover"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "slurm: all checks passed"
