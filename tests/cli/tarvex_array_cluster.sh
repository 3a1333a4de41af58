#!/bin/sh
# A single-node SLURM cluster on this machine for the tarvex-array series
# tests: munged, slurmctld and slurmd run as the current user with their
# configuration, state, logs, sockets and pid files in a temporary
# directory, the controller and the compute daemon on 127.0.0.1, no cgroups.
# The series tests then submit their runs with `sbatch --wait --array=0-2`.
# Whatever the outcome, only the daemons started here are stopped, by their
# process ids.
#
#   tests/cli/tarvex_array_cluster.sh <build directory>
#
# Exit code: that of the tests; 3 when the cluster did not come up (the log
# files are printed).
set -u
build=$(cd "${1:-build}" && pwd) || exit 2
tests=$build/tests/cli_tests
[ -x "$tests" ] || {
  echo "tarvex_array_cluster: $tests not built" >&2
  exit 2
}
for prog in munged slurmctld slurmd sbatch sinfo; do
  command -v "$prog" >/dev/null 2>&1 || {
    echo "tarvex_array_cluster: $prog not found (make test-cluster installs slurm-wlm and munge)" >&2
    exit 3
  }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvex_cluster_XXXXXX") || exit 2
chmod 700 "$tmp"
pids=

stop_daemons() {
  # Newest first: slurmd, slurmctld, munged.
  for pid in $pids; do
    kill "$pid" 2>/dev/null
  done
  for pid in $pids; do
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=
  rm -rf "$tmp"
}
trap 'stop_daemons' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Starts a daemon in the foreground of a background job: its id is known at
# once and it is stopped by that id.
start() {
  log=$1
  shift
  "$@" >"$tmp/$log" 2>&1 &
  pids="$! $pids"
}

show_logs() {
  for f in "$tmp"/*.log; do
    [ -f "$f" ] || continue
    echo "---- $f" >&2
    tail -n 40 "$f" >&2
  done
}

# Two free TCP ports for the controller and the compute daemon.
port_used() {
  if command -v ss >/dev/null 2>&1; then
    ss -ltnH 2>/dev/null | awk '{print $4}' | grep -q ":$1\$"
  else
    return 1
  fi
}
base=$((20000 + ($$ % 4000) * 2))
while port_used "$base" || port_used $((base + 1)); do
  base=$((base + 2))
done

host=$(hostname -s)
node=tarvexnode
cpus=$(nproc)

head -c 1024 /dev/urandom >"$tmp/munge.key"
chmod 400 "$tmp/munge.key"
mkdir -p "$tmp/state" "$tmp/spool"

cat >"$tmp/slurm.conf" <<EOF
ClusterName=tarvextest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$tmp/munge.socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobContainerType=job_container/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmdTimeout=60
InactiveLimit=0
KillWait=5
MinJobAge=30
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=tarvex Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
SLURM_CONF=$tmp/slurm.conf
export SLURM_CONF

start munged.out munged -F --force --socket="$tmp/munge.socket" --key-file="$tmp/munge.key" \
  --pid-file="$tmp/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge.seed"
n=0
while [ ! -S "$tmp/munge.socket" ] && [ $n -lt 100 ]; do
  sleep 0.1
  n=$((n + 1))
done
[ -S "$tmp/munge.socket" ] || {
  echo "tarvex_array_cluster: munged did not start" >&2
  show_logs
  exit 3
}
start slurmctld.out slurmctld -D -i -f "$SLURM_CONF"
start slurmd.out slurmd -D -N "$node" -f "$SLURM_CONF"

# Wait until the node takes jobs.
state=
n=0
while [ $n -lt 120 ]; do
  state=$(sinfo -h -n "$node" -o %T 2>/dev/null)
  case $state in
  idle | mixed | allocated) break ;;
  esac
  sleep 0.5
  n=$((n + 1))
done
case $state in
idle | mixed | allocated) ;;
*)
  echo "tarvex_array_cluster: the node did not come up (state '$state')" >&2
  show_logs
  exit 3
  ;;
esac
echo "tarvex_array_cluster: node $node $state on 127.0.0.1, ports $base and $((base + 1))"

TARVEX_ARRAY_LAUNCHER=slurm TARVEX_BINARY_DIR=$build "$tests" --gtest_filter='TarvexArraySeries.*'
rc=$?
[ $rc -eq 0 ] || show_logs
exit $rc
