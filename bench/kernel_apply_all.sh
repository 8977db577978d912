#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# apply-all of N containers (default 10,000) with the kernel facility on this
# machine's real control groups (A), beside cgconfigparser (Debian's
# cgroup-tools) loading the same N groups and limits from one file (B). Both
# start from no groups, as after a boot; A is also timed a second time, over
# its own groups. Prints the times and A/B (the goal is at most 1.0).
# With OTHERS, that many cpu groups of no container are made first (below a
# group ward-benchother-PID of the benchmark's own): every cpu bandwidth write
# costs the kernel a walk over all cpu groups, so this is a host with many.
#   bench/kernel_apply_all.sh [BUILD_DIR] [N] [OTHERS]
# Needs root, a build with tests (BUILD_DIR/wardctl, BUILD_DIR/kernel-facility)
# and cgroup-tools. Its groups are named ward-bench-PID and ward-benchcg-PID
# and are removed on every exit. Not a test: timings vary with the machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
n=${2:-10000}
others=${3:-0}
. "$top/tests/kernel/groups.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
command -v cgconfigparser >/dev/null || { echo "needs cgconfigparser (apt-get install cgroup-tools)" >&2; exit 1; }
kernel_hierarchies || { echo "no cpu, memory and pids hierarchies" >&2; exit 1; }
if [ -z "${WARD_BENCH_INSIDE:-}" ]; then
  WARD_BENCH_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /srv
install -d -m 0700 /srv/ward-container
base=ward-bench-$$ cgbase=ward-benchcg-$$ otherbase=ward-benchother-$$
work=$(mktemp -d)
trap 'kernel_cleanup "$base"; kernel_cleanup "$cgbase"; kernel_cleanup "$otherbase"; rm -rf "$work"' EXIT
if [ "$others" -gt 0 ]; then
  mkdir "${HIERARCHIES[0]}/$otherbase"
  (cd "${HIERARCHIES[0]}/$otherbase" && seq 1 "$others" | xargs mkdir)
fi
now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { print e - s }'; }

# The same limits for both: ids 100000.., a spread of values.
limits() {  # id cpu pmem smem nproc
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) {
    id = 100000 + i; cpu = 10 + i % 190; pmem = (64 + i % 960) * 1048576;
    smem = (i % 7) * 67108864; nproc = 10 + i % 90;
    print id, cpu, pmem, smem, nproc } }'
}
# The settings database, filled through the simulator (no groups yet).
{
  echo "["
  echo "  {\"Id\": 0, \"Cpu\": 100, \"Pmem\": 2147483648, \"Smem\": 2147483648, \"Nproc\": 64},"
  limits | awk -v n="$n" '{ printf "  {\"Id\": %s, \"Cpu\": %s, \"Pmem\": %s, \"Smem\": %s, \"Nproc\": %s}%s\n",
                            $1, $2, $3, $4, $5, (NR < n ? "," : "") }'
  echo "]"
} > "$work/import.json"
WARD_SIM_STATE=$work/sim WARD_SIM_VOLATILE=1 "$build/wardctl" import-limits "$work/import.json" >/dev/null

# The same groups and limits as one cgconfig file. v1 holds memory + swap in
# memsw; v2 swap alone.
if [ ${#HIERARCHIES[@]} -eq 3 ]; then
  limits | awk -v b="$cgbase" '{ memsw = ($4 > 0) ? $3 + $4 : -1;
    printf "group %s/%s {\n cpu { cpu.cfs_period_us = 100000; cpu.cfs_quota_us = %d; }\n", b, $1, $2 * 1000;
    printf " memory { memory.limit_in_bytes = %s; memory.memsw.limit_in_bytes = %s; }\n", $3, memsw;
    printf " pids { pids.max = %s; }\n}\n", $5 }' > "$work/cgconfig.conf"
else
  limits | awk -v b="$cgbase" '{ swap = ($4 > 0) ? $4 : "max";
    printf "group %s/%s {\n cpu { cpu.max = \"%d 100000\"; }\n", b, $1, $2 * 1000;
    printf " memory { memory.max = %s; memory.swap.max = %s; }\n", $3, swap;
    printf " pids { pids.max = %s; }\n}\n", $5 }' > "$work/cgconfig.conf"
fi

export WARD_KERNEL_TEST_BASE=$base
start=$(now)
LD_LIBRARY_PATH=$build/kernel-facility "$build/wardctl" apply-all
a=$(since "$start")
start=$(now)
LD_LIBRARY_PATH=$build/kernel-facility "$build/wardctl" apply-all
again=$(since "$start")
made=$(find "${HIERARCHIES[-1]}/$base" -mindepth 1 -maxdepth 1 -type d | wc -l)

start=$(now)
cgconfigparser -l "$work/cgconfig.conf"
b=$(since "$start")
cgmade=$(find "${HIERARCHIES[-1]}/$cgbase" -mindepth 1 -maxdepth 1 -type d | wc -l)

printf 'containers: %d (groups made: apply-all %d, cgconfigparser %d), other cpu groups: %d\n' \
  "$n" "$made" "$cgmade" "$others"
printf 'A  wardctl apply-all, no groups yet:     %.2f s\n' "$a"
printf '   wardctl apply-all, over its groups:   %.2f s\n' "$again"
printf 'B  cgconfigparser -l (one file):         %.2f s\n' "$b"
awk -v a="$a" -v b="$b" 'BEGIN { printf "A/B %.2f\n", a / b }'
