# A single-node Slurm cluster of its own, for tests and measurements: munged,
# slurmctld and slurmd with their key, socket, ports, state, spool, logs and
# pid files in one temporary folder, stopped by their process ids. Sourced:
#   cluster_start FOLDER    starts it (status 77 with a message on stderr
#                           where it cannot: not root, packages absent;
#                           status 1 when a port it took was in use twice);
#                           exports SLURM_CONF for sbatch, squeue, scancel
#   cluster_stop            stops slurmd, then slurmctld, then munged
# The caller sets `trap cluster_stop EXIT` before cluster_start.

cluster_dir=""
cluster_pids=()   # munged, slurmctld, slurmd, in start order
cluster_why=""    # why the Slurm daemons did not come up

cluster_skip() {
  echo "SKIP: $*" >&2
  return 77
}

# two free TCP ports on the loopback interface, "CTLD SLURMD": both sockets
# are open while the kernel picks them, so the two differ
cluster_free_ports() {
  python3 -c 'import socket
s = [socket.socket(), socket.socket()]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))'
}

# whether the Slurm daemons' logs say a port was in use
cluster_port_clash() {
  grep -qs "Address already in use" "$cluster_dir"/log/slurm*
}

# wait up to $2 tenths of a second for the file $1 (less when a port is in use)
cluster_wait_file() {
  local i
  for ((i = 0; i < $2; i++)); do
    [[ -s "$1" ]] && return 0
    cluster_port_clash && return 1
    sleep 0.1
  done
  return 1
}

# a Slurm daemon that wrote its pid file after its start was given up on
# is stopped with the others
cluster_adopt() {
  local name pid
  sleep 0.5
  for name in slurmctld slurmd; do
    pid=$(cat "$cluster_dir/run/$name.pid" 2>/dev/null) || continue
    [[ " ${cluster_pids[*]} " == *" $pid "* ]] || cluster_pids+=("$pid")
  done
}

cluster_alive() {
  [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null
}

cluster_start() {
  local dir=$1
  [[ $(id -u) -eq 0 ]] || { cluster_skip "the Slurm daemons must start as root (running as $(id -un))"; return; }
  local tool
  for tool in munged slurmctld slurmd sbatch squeue scancel sinfo; do
    command -v "$tool" >/dev/null 2>&1 ||
      { cluster_skip "$tool not found: install Debian's slurm-wlm and munge (bash tools/setup)"; return; }
  done

  # 1. the folder: munged wants every folder above its socket executable by all
  cluster_dir=$dir
  mkdir -p "$dir"/{munge,state,spool,log,run} || return 1
  chmod 0755 "$dir" "$dir/munge" "$dir/run"
  local d=$dir
  while [[ "$d" != / ]]; do
    [[ $(( $(stat -c '%#a' "$d") & 0001 )) -ne 0 ]] ||
      { cluster_skip "munged needs $d to be executable by all"; return; }
    d=$(dirname "$d")
  done

  # 2. munged with a key and socket of its own
  local socket=$dir/munge/munge.socket
  head -c 1024 /dev/urandom >"$dir/munge/munge.key" && chmod 0400 "$dir/munge/munge.key"
  munged --socket="$socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/run/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" --force 2>"$dir/log/munged.err"
  if ! cluster_wait_file "$dir/run/munged.pid" 50; then
    cluster_skip "munged did not start: $(tail -n 1 "$dir/log/munged.err" "$dir/log/munged.log" 2>/dev/null | tr '\n' ' ')"
    return
  fi
  cluster_pids+=("$(cat "$dir/run/munged.pid")")

  # 3. - 5. the Slurm daemons; ports another program took in the meantime
  # make them fail to start: then once more on new ports
  local attempt ports
  for attempt in 1 2; do
    ports=$(cluster_free_ports) || return 1
    cluster_start_slurm $ports && return 0
    cluster_port_clash || { cluster_skip "$cluster_why"; return; }
    echo "note: a Slurm port ($ports) was in use: $cluster_why" >&2
    cluster_stop 1   # the Slurm daemons; munged stays
  done
  echo "FAIL: the Slurm daemons' ports were in use on both tries" >&2
  return 1
}

# slurmctld and slurmd on the ports $1 and $2 (munged running); status 1
# with the reason in cluster_why when they do not come up
cluster_start_slurm() {
  local dir=$cluster_dir host cpus
  local socket=$dir/munge/munge.socket
  rm -f -- "$dir"/log/slurm* "$dir/run/slurmctld.pid" "$dir/run/slurmd.pid"
  # 3. one node: this host under its short name, its processors, loopback only
  host=$(hostname -s)
  cpus=$(nproc --all)
  : >"$dir/plugstack.conf"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=sweeptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
PlugStackConfig=$dir/plugstack.conf
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ReturnToService=2
SchedulerType=sched/backfill
MinJobAge=300
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=sweep Nodes=$host Default=YES MaxTime=INFINITE State=UP
${CLUSTER_MAX_ARRAY_SIZE:+MaxArraySize=$CLUSTER_MAX_ARRAY_SIZE}
EOF
  export SLURM_CONF=$dir/slurm.conf

  # 4. slurmctld (-i: ignore any state), then slurmd; both fork and write pid files
  slurmctld -f "$SLURM_CONF" -i 2>"$dir/log/slurmctld.err"
  if ! cluster_wait_file "$dir/run/slurmctld.pid" 100; then
    cluster_why="slurmctld did not start: $(tail -n 2 "$dir/log/slurmctld.err" "$dir/log/slurmctld.log" 2>/dev/null | tr '\n' ' ')"
    cluster_adopt
    return 1
  fi
  cluster_pids+=("$(cat "$dir/run/slurmctld.pid")")
  slurmd -f "$SLURM_CONF" -N "$host" 2>"$dir/log/slurmd.err"
  if ! cluster_wait_file "$dir/run/slurmd.pid" 100; then
    cluster_why="slurmd did not start: $(tail -n 2 "$dir/log/slurmd.err" "$dir/log/slurmd.log" 2>/dev/null | tr '\n' ' ')"
    cluster_adopt
    return 1
  fi
  cluster_pids+=("$(cat "$dir/run/slurmd.pid")")

  # 5. ready once the node is idle
  local i state
  for ((i = 0; i < 150; i++)); do
    state=$(sinfo -h -n "$host" -o '%t' 2>/dev/null)
    [[ "$state" == idle* || "$state" == mix* ]] && return 0
    cluster_port_clash && break
    sleep 0.2
  done
  cluster_adopt
  cluster_why="the node never became idle (state '$state'): $(tail -n 3 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" 2>/dev/null | tr '\n' ' ')"
  return 1
}

# slurmd first (it may outlive a SIGTERM once slurmctld is gone), then
# slurmctld, then SIGKILL whatever is left; munged last. With FIRST, only
# the daemons from that place in the start order on.
cluster_stop() {
  local pid i n first=${1:-0}
  for ((n = ${#cluster_pids[@]} - 1; n >= first; n--)); do
    pid=${cluster_pids[n]}
    cluster_alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      cluster_alive "$pid" || break
      sleep 0.1
    done
    if cluster_alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null
      sleep 0.1
    fi
  done
  cluster_pids=("${cluster_pids[@]:0:first}")
}
