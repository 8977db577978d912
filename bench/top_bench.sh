#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top over N containers (default 10,000), each with a process, on
# this machine's real control groups (cgroup v1), measured in one run beside
# systemd-cgtop -b -n 1 over the same groups (which it finds in the
# name=systemd hierarchy, where the benchmark makes them too, with the same
# processes): the time and CPU time of one sample (--prometheus) and of one
# batch refresh (two samples, an interval apart, the first of which only
# starts the interval); the resident memory of one refresh and over
# REFRESHES live refreshes (default 1,000) in an 80x24 tmux terminal.
#   bench/top_bench.sh [BUILD_DIR] [N] [REFRESHES]
# Needs root, a build with tests, systemd-cgtop and tmux. Its groups are
# named ward-topbench-PID and are removed on every exit. Not a test: timings
# vary with the machine. Goals: one sample at most 0.5 of systemd-cgtop's
# time, --prometheus under 1 s of CPU, resident memory under 16 MiB and flat.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
n=${2:-10000}
refreshes=${3:-1000}
. "$top/tests/kernel/groups.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
for tool in systemd-cgtop tmux /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
kernel_hierarchies && [ ${#HIERARCHIES[@]} -eq 3 ] || { echo "needs the v1 cpu, memory and pids hierarchies" >&2; exit 1; }
named=$(awk '$9 == "cgroup" && $NF ~ /(^|,)name=systemd(,|$)/ { print $5; exit }' /proc/self/mountinfo)
[ -n "$named" ] || { echo "needs the name=systemd hierarchy that systemd-cgtop walks" >&2; exit 1; }
if [ -z "${WARD_BENCH_INSIDE:-}" ]; then
  WARD_BENCH_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /srv
install -d -m 0700 /srv/ward-container
base=ward-topbench-$$
work=$(mktemp -d)
socket=wardctl-topbench-$$
cleanup() {
  tmux -L "$socket" kill-server 2> /dev/null || true
  kernel_cleanup "$base" 2> /dev/null
  find "$named/$base" -mindepth 1 -depth -type d -delete 2> /dev/null || true
  rmdir "$named/$base" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# N containers with limits, as apply-all makes them.
{
  echo "["
  echo "  {\"Id\": 0, \"Cpu\": 100, \"Pmem\": 2147483648, \"Smem\": 2147483648, \"Nproc\": 64},"
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
    printf "  {\"Id\": %d, \"Cpu\": %d, \"Pmem\": %d, \"Smem\": 0, \"Nproc\": %d}%s\n",
      100000 + i, 10 + i % 190, (64 + i % 960) * 1048576, 10 + i % 90, (i < n - 1 ? "," : "") }'
  echo "]"
} > "$work/import.json"
WARD_SIM_STATE=$work/sim WARD_SIM_VOLATILE=1 "$build/wardctl" import-limits "$work/import.json" > /dev/null
export WARD_KERNEL_TEST_BASE=$base
LD_LIBRARY_PATH=$build/kernel-facility "$build/wardctl" apply-all
# One sleeping process in each, and the same group in the hierarchy
# systemd-cgtop walks.
mkdir "$named/$base"
for ((i = 0; i < n; i++)); do
  id=$((100000 + i))
  sleep 100000 &
  disown
  mkdir "$named/$base/$id"
  for h in "${HIERARCHIES[@]}" "$named"; do
    echo $! > "$h/$base/$id/cgroup.procs"
  done
done
echo "$n containers with a process each"

# run COMMAND...: its elapsed seconds, user and system CPU seconds, and peak
# resident KiB.
run() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > "$work/out"
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
topbin=$build/kernel-facility/wardctl-top
for round in 1 2 3; do
  read -r c_s c_cpu _ <<< "$(run systemd-cgtop -b -n 1 --depth=1 "/$base")"
  read -r p_s p_cpu rss_p <<< "$(run "$topbin" --prometheus)"
  read -r b_s b_cpu rss_b <<< "$(run "$topbin" -b -n 1 -d 0.01)"
  rows=$(($(wc -l < "$work/out") - 1))
  echo "round $round: systemd-cgtop -b -n 1 $c_s s ($c_cpu s CPU);" \
    "one sample (--prometheus) $p_s s ($p_cpu s CPU, $rss_p KiB), A/B $(ratio "$p_s" "$c_s")" \
    "(CPU $(ratio "$p_cpu" "$c_cpu"));" \
    "-b -n 1 ($rows rows, two samples) $b_s s ($b_cpu s CPU, $rss_b KiB), A/B $(ratio "$b_s" "$c_s")"
done

# The live view: resident memory after a few refreshes and at the end.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 24 \
  "env WARD_KERNEL_TEST_BASE=$base TERM=xterm '$topbin' -d 0.01 -n $refreshes"
# The pane's process: env replaced itself by wardctl-top.
pid=$(tmux -L "$socket" list-panes -F '#{pane_pid}')
for _ in $(seq 100); do
  [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = wardctl-top ] && break
  sleep 0.1
done
[ "$(cat "/proc/$pid/comm" 2> /dev/null)" = wardctl-top ] || { echo "the live view did not start" >&2; exit 1; }
start=$(date +%s)
sleep 5
early=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
peak=$early
while kill -0 "$pid" 2> /dev/null; do
  now=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2> /dev/null) || break
  [ -n "$now" ] && [ "$now" -gt "$peak" ] && peak=$now
  last=${now:-$last}
  sleep 1
done
echo "live: $refreshes refreshes in $(( $(date +%s) - start )) s; resident $early KiB after 5 s, at most $peak KiB, $last KiB at the end"
