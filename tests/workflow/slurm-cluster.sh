#!/usr/bin/env bash
# A throw-away one-node Slurm cluster on localhost, for tests.
#
#   slurm-cluster.sh run [--] COMMAND [ARG]...
#
# Writes a munge key and a slurm.conf into a new temporary folder, starts
# munged, slurmctld and slurmd from it (no cgroups: process tracking through
# /proc, no task plugin), waits until the node is idle, runs COMMAND with
# SLURM_CONF pointing at the cluster, then cancels every job, stops every
# daemon it started and removes the folder, whatever happened. Exits with
# COMMAND's status, or 1 when the cluster could not be brought up.
#
# Installs nothing: needs munge, slurmctld, slurmd and slurm-client
# (Debian's munge and slurm-wlm) and python3 for picking free ports.
# SLURM_CLUSTER_KEEP=1 keeps the temporary folder (logs, configuration).
# SLURM_CLUSTER_TIMEOUT (seconds, default 60) bounds the wait for the node.
set -euo pipefail

prog=slurm-cluster.sh
die() { echo "$prog: $*" >&2; exit 1; }
usage() {
  echo "$prog: $*" >&2
  echo "usage: $prog run [--] COMMAND [ARG]..." >&2
  exit 2
}

if [ $# -lt 1 ] || [ "$1" != run ]; then usage "expected 'run'"; fi
shift
if [ "${1-}" = -- ]; then shift; fi
[ $# -ge 1 ] || usage "no command to run"

# The daemons live in sbin, which a non-login root shell may lack.
PATH=$PATH:/usr/sbin:/sbin
for tool in munged mungekey slurmctld slurmd sinfo squeue scancel timeout python3; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool: not found (install munge, slurmctld, slurmd, slurm-client and python3)"
done
[ "$(id -u)" = 0 ] || die "needs root: slurmd starts job steps as their users"

timeout_s=${SLURM_CLUSTER_TIMEOUT:-60}
dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-cluster.XXXXXX")
chmod 700 "$dir"
conf=$dir/slurm.conf
node=localhost    # the one node, which runs slurmctld too
partition=debug   # its one partition, the default
hardware=         # its CPUs and memory, as slurmd detects them
pids=()
command_pid=

log() { echo "$prog: $*" >&2; }
# A Slurm client command on this cluster, given at most 10 s: a cluster that
# does not answer must not stall the start or the stop.
client() { SLURM_CONF=$conf timeout 10 "$@"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
started_ms=$(now_ms)

# Every process that carries this cluster's SLURM_CONF in its environment:
# the daemons, the job steps they started and anything the command left.
cluster_processes() {
  local e pid
  for e in /proc/[0-9]*/environ; do
    pid=${e#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    grep -qzxF "SLURM_CONF=$conf" "$e" 2>/dev/null && echo "$pid"
  done
  return 0
}

# Waits up to $1 tenths of a second for the given processes to end.
wait_gone() {
  local tenths=$1 pid alive; shift
  while [ "$tenths" -gt 0 ]; do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return 0
    sleep 0.1; tenths=$((tenths - 1))
  done
  return 1
}

stop_cluster() {
  local status=$? left stop_ms
  trap - EXIT INT TERM HUP
  set +e
  stop_ms=$(now_ms)
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null
    wait_gone 50 "$command_pid"
  fi
  if [ ${#pids[@]} -gt 0 ]; then
    # Jobs first, while slurmctld and slurmd can still end their steps.
    if kill -0 "${pids[-1]}" 2>/dev/null; then
      client scancel --quiet --partition="$partition" >/dev/null 2>&1
      local deadline=$((SECONDS + 10))
      while [ $SECONDS -lt $deadline ] && [ -n "$(client squeue --noheader 2>/dev/null)" ]; do
        sleep 0.1
      done
    fi
    # Daemons in reverse order of start: slurmd, slurmctld, munged.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
      kill -TERM "${pids[i]}" 2>/dev/null
      wait_gone 150 "${pids[i]}" || kill -KILL "${pids[i]}" 2>/dev/null
      wait "${pids[i]}" 2>/dev/null
    done
    left=$(cluster_processes)
    if [ -n "$left" ]; then
      # shellcheck disable=SC2086
      kill -KILL $left 2>/dev/null
      # shellcheck disable=SC2086
      wait_gone 50 $left || { log "processes still running after the stop: $left"; status=1; }
    fi
  fi
  [ ${#pids[@]} -gt 0 ] && log "cluster stopped in $(($(now_ms) - stop_ms)) ms"
  if [ "${SLURM_CLUSTER_KEEP:-0}" = 1 ]; then
    log "cluster folder kept: $dir"
  else
    rm -rf "$dir"
  fi
  exit "$status"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

show_logs() {
  local f
  for f in "$dir"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $f (last lines)" >&2
    tail -n 20 "$f" >&2
  done
}

# Two free TCP ports on the loopback interface, for slurmctld and slurmd.
free_ports() {
  python3 - <<'EOF'
import socket
socks = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

# This machine's CPUs and memory as slurmd detects them, so that the node
# registers as configured instead of being drained for a mismatch.
node_hardware() {
  slurmd -C | head -n 1 | tr ' ' '\n' |
    grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore|RealMemory)=' |
    tr '\n' ' '
}

write_config() {
  local ctld_port node_port
  read -r ctld_port node_port < <(free_ports)
  hardware=$(node_hardware)
  [ -n "$hardware" ] || die "slurmd -C: could not read this machine's CPUs and memory"
  cat >"$conf" <<EOF
# One-node test cluster on localhost, without cgroups.
ClusterName=ts1test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

start_munge() {
  mkdir -m 755 "$dir/munge"
  mungekey --create --keyfile="$dir/munge/munge.key" 2>"$dir/log/mungekey.log" ||
    { show_logs; die "mungekey: could not create the key"; }
  munged --foreground --force \
    --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/log/munged.log" >>"$dir/log/munged.out" 2>&1 &
  pids+=($!)
  wait_for "munged" 10 test -S "$dir/munge/munge.socket"
}

start_slurm() {
  SLURM_CONF=$conf slurmctld -D -f "$conf" >>"$dir/log/slurmctld.out" 2>&1 &
  pids+=($!)
  SLURM_CONF=$conf slurmd -D -f "$conf" -N "$node" >>"$dir/log/slurmd.out" 2>&1 &
  pids+=($!)
}

# Runs "$@" every tenth of a second until it succeeds, for at most $2
# seconds; fails when one of the daemons ended or the time is up.
wait_for() {
  local what=$1 seconds=$2 pid deadline; shift 2
  deadline=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || { show_logs; die "$what: a daemon ended while starting"; }
    done
    [ $SECONDS -lt $deadline ] || { show_logs; die "$what: not ready after $seconds s"; }
    sleep 0.1
  done
}

node_idle() {
  [ "$(client sinfo --noheader --nodes="$node" --format=%t 2>/dev/null)" = idle ]
}

mkdir -p "$dir"/{state,spool,run,log}
write_config
start_munge
start_slurm
wait_for "slurm node" "$timeout_s" node_idle
log "cluster up in $(($(now_ms) - started_ms)) ms (node $node: $hardware)"

# Snakemake's Slurm executor reads USER, which a CI shell may lack.
export USER=${USER:-$(id -un)}
# In the background, so that a signal to this script is handled at once
# (bash runs traps only between foreground commands); standard input is
# passed on explicitly, as a background command would otherwise get none.
SLURM_CONF=$conf "$@" <&0 &
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
command_pid=
exit "$status"
