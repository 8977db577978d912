#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-placer under load on this machine's real control groups: N
# processes (default 1,000), as fast as they can, each switching to one of
# UIDS uids (default 100, from 62001), forking a child that stays and
# exiting. Prints how many children ended in their container (all must), the
# daemon's time from a uid change (a child's: from its fork) to the move
# (median, 99th percentile, maximum), its CPU time beside the workload's, and
# its resident memory.
#   bench/kernel_placer.sh [BUILD_DIR] [N] [UIDS]
# The processes start one after another, each when the one before has exited;
# WARD_BENCH_TOGETHER=1 starts all at once, a fork storm in which every move
# waits for the kernel's lock of every fork and exit in flight.
# WARD_BENCH_PERF=FILE records the daemon's profile to FILE. Needs root and a build with tests (BUILD_DIR/wardctl,
# BUILD_DIR/kernel-facility, BUILD_DIR/tests/kernel/placer_probe). The daemon
# is limited to the benchmark's uids; its groups are named ward-benchpl-PID
# and are removed on every exit. Not a test: timings vary with the machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
n=${2:-1000}
uids=${3:-100}
first=62001
last=$((first + uids - 1))
. "$top/tests/kernel/groups.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
kernel_hierarchies || { echo "no cpu, memory and pids hierarchies" >&2; exit 1; }
if [ -z "${WARD_BENCH_INSIDE:-}" ]; then
  WARD_BENCH_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /srv
install -d -m 0700 /srv/ward-container
base=ward-benchpl-$$
export WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$build/kernel-facility
work=$(mktemp -d)
daemon="" load=""
cleanup() {
  [ -z "$load" ] || { pkill -KILL -P "$load" 2>/dev/null; kill -KILL "$load" 2>/dev/null; }
  [ -z "$daemon" ] || kill -KILL "$daemon" 2>/dev/null
  wait 2>/dev/null
  kernel_cleanup "$base"
  rm -rf "$work"
}
trap cleanup EXIT
ticks() { awk '{ print $1 }' "/proc/$1/schedstat"; }  # CPU time, ns

"$build/wardctl" set --wardid 0 --nproc 100 >/dev/null
# The users have containers of their own, as on a host the administrator set
# up (WARD_BENCH_COLD=1: none, so that the daemon makes every group).
if [ -z "${WARD_BENCH_COLD:-}" ]; then
  for uid in $(seq "$first" "$last"); do "$build/wardctl" set --wardid "$uid" --nproc 100 >/dev/null; done
fi
"$build/kernel-facility/wardctl-placer" --first-uid "$first" --last-uid "$last" > "$work/daemon.out" 2> "$work/daemon.err" &
daemon=$!
for _ in $(seq 50); do grep -q '^ready' "$work/daemon.out" && break; sleep 0.1; done
grep -q '^ready' "$work/daemon.out" || { echo "the daemon did not start: $(cat "$work/daemon.err")" >&2; exit 1; }
before=$(ticks "$daemon")
# The processes start one after another, each when the one before has exited;
# WARD_BENCH_TOGETHER=1 starts all at once, a fork storm in which every move
# waits for the kernel's lock of every fork and exit in flight.
# WARD_BENCH_PERF=FILE: the daemon's profile under the load (perf record -g).
perf=""
if [ -n "${WARD_BENCH_PERF:-}" ]; then
  perf record -q -g ${WARD_BENCH_PERF_EVENTS:-} -p "$daemon" -o "$WARD_BENCH_PERF" 2>/dev/null & perf=$!
  sleep 0.5
fi

start=$(date +%s.%N)
"$build/tests/kernel/placer_probe" load "$uids" "$first" "$n" ${WARD_BENCH_TOGETHER:+together} > "$work/load.out" &
load=$!
until grep -q '^forked' "$work/load.out"; do sleep 0.01; done
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
sleep 1  # what is still queued is placed meanwhile
[ -z "$perf" ] || { kill -INT "$perf"; wait "$perf" || true; }
after=$(ticks "$daemon")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$daemon/status")
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$daemon/status")

# Every child: the load's (its subreaper's) child now, in the group of its uid
# in every hierarchy.
placed=0 left=0
while read -r pid uid; do
  want="/$base/$uid"
  if awk -F: -v w="$want" '$2 ~ /(^|,)(cpu|memory|pids)(,|$)/ && $3 != w { bad = 1 } END { exit bad }' "/proc/$pid/cgroup"; then
    placed=$((placed + 1))
  else
    left=$((left + 1))
  fi
done < <(ps -o pid=,ruid= --ppid "$load")

kill -USR1 "$daemon"
sleep 0.2
pkill -KILL -P "$load"
wait "$load"
workload=$(tail -n1 "$work/load.out")
load=""
awk -v a="$after" -v b="$before" -v w="$workload" -v n="$n" -v u="$uids" \
    -v p="$placed" -v l="$left" -v e="$elapsed" -v hwm="$hwm" -v rss="$rss" \
    -v stats="$(tail -n1 "$work/daemon.err")" 'BEGIN {
  d = (a - b) / 1e9
  printf "%d processes over %d uids in %s s; children in their container: %d, left outside: %d\n", n, u, e, p, l
  printf "daemon: %s\n", stats
  printf "daemon CPU %.3f s, workload CPU %.3f s: %.1f %%\n", d, w, (w > 0 ? 100 * d / w : 0)
  printf "daemon resident memory: %d KiB now, %d KiB at most\n", rss, hwm
}'
