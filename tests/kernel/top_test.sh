#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top on this machine's real control groups: containers set with
# wardctl (the kernel facility's libraries found first) whose limits the
# kernel enforces, and what wardctl-top shows of it afterwards: a refused
# fork, an OOM kill, a busy loop throttled to about its 20 % of a core.
#   top_test.sh WARDCTL KERNEL_LIB_DIR PROBE WARDCTL_TOP
# Exits 77 (skipped) with the reason where the hierarchies are missing or
# read-only or this is not root; its groups are ward-top-test-PID and are
# removed on every exit. WARD_TOP_TREE names the delegated tree the groups
# are below, as /etc/wardctl/kernel-tree does (the VM's v2 test).
set -u
wardctl=$1 libs=$2 probe=$3 top=$4
. "$(dirname "$0")/groups.sh"

kernel_ready
kernel_private_srv WARD_TOP_INSIDE "$0" "$@"

base=ward-top-test-$$
at=${WARD_TOP_TREE:+$WARD_TOP_TREE/}$base  # the groups' parent below each hierarchy's root
export WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs
unset WARD_KERNEL_TEST_ROOT
work=$(mktemp -d)
spinner=
trap '[ -z "$spinner" ] || kill "$spinner" 2>/dev/null; kernel_cleanup "$at"; rm -rf "/run/$base" "$work"' EXIT
kernel_stale ward-top-test
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { "$wardctl" "$@"; }
pids_dir() { echo "${HIERARCHIES[${#HIERARCHIES[@]}-1]}/$at/$1"; }
# field TSV UID COLUMN: the value in a row of wardctl-top -b's output.
field() {
  awk -F'\t' -v uid="$2" -v col="$3" 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
    $1 == uid { print $(at[col]) }' "$1"
}

W set --wardid 0 --nproc 30 || fail "set of container 0"
W set --wardid 7101 --nproc 5 || fail "set --nproc 5"
started=$(kernel_join "$at" 7101 && exec "$probe" fork 10)
[ "$started" = 4 ] || fail "with --nproc 5 the probe started '$started' children, not 4"

smem=0
[ "$(wc -l < /proc/swaps)" -le 1 ] || smem=64M
W set --wardid 7102 --pmem 64M --smem "$smem" || fail "set --pmem 64M"
(kernel_join "$at" 7102 && exec "$probe" touch 256) > /dev/null
[ $? -eq 137 ] || fail "touching 256 MiB under --pmem 64M was not killed"

# The busy loop runs through the whole sample: it is in its group before
# the first reading and spins for longer than the interval.
W set --wardid 7103 --cpu 20 || fail "set --cpu 20"
(kernel_join "$at" 7103 && exec "$probe" spin 6) > /dev/null &
spinner=$!
for _ in $(seq 50); do
  grep -qx "$spinner" "$(pids_dir 7103)/cgroup.procs" 2>/dev/null && break
  sleep 0.1
done

"$top" -b -d 2 -n 1 > "$work/batch" || fail "wardctl-top -b failed"
kill "$spinner" 2>/dev/null
wait "$spinner" 2>/dev/null
spinner=

refused=$(field "$work/batch" 7101 FORKFAILS)
[ -n "$refused" ] && [ "$refused" -ge 1 ] || fail "7101 shows '$refused' refused forks: $(cat "$work/batch")"
[ "$(field "$work/batch" 7101 NPROC)" = 5 ] || fail "7101's task limit is not shown as 5"
kills=$(field "$work/batch" 7102 OOMKILLS)
[ -n "$kills" ] && [ "$kills" -ge 1 ] || fail "7102 shows '$kills' OOM kills: $(cat "$work/batch")"
[ "$(field "$work/batch" 7102 PMEM)" = 67108864 ] || fail "7102's memory limit is not shown as 64M"
cpu=$(field "$work/batch" 7103 CPU%)
awk -v c="$cpu" 'BEGIN { exit !(c != "" && c != "-" && c >= 12 && c <= 28) }' ||
  fail "the busy loop under --cpu 20 shows '$cpu' % of a core, not about 20"
awk -v t="$(field "$work/batch" 7103 THROTTLEDSEC)" 'BEGIN { exit !(t > 0) }' ||
  fail "the busy loop under --cpu 20 shows no throttled time: $(cat "$work/batch")"
[ "$(field "$work/batch" 0 USER)" = default ] || fail "container 0 is not listed as default"
# The facility's groups only: nothing of the real "ward" or another test's.
rows=$(($(wc -l < "$work/batch") - 1))
[ "$rows" = 4 ] || fail "$rows rows, not container 0 and the three: $(cat "$work/batch")"

# Groups are opened one at a time: a process allowed few descriptors (a
# host with ten thousand users has more groups than any limit) lists all,
# here 12 more followers' groups, made as a login would make them.
for id in $(seq 7201 7212); do
  for h in "${HIERARCHIES[@]}"; do mkdir "$h/$at/$id"; done
done
few=$( (ulimit -n 24 && "$top" -b -d 0.1) | tail -n +2 | wc -l)
[ "$few" = 16 ] || fail "with 24 descriptors wardctl-top listed $few groups, not 16"

# The same counters for Prometheus, in a file replaced whole.
mkdir "$work/textfile"
"$top" --prometheus --output "$work/textfile/wardctl.prom" || fail "--prometheus --output failed"
grep -qE '^wardctl_oom_kills_total\{uid="7102",user="7102"\} [1-9]' "$work/textfile/wardctl.prom" ||
  fail "the exposition has no OOM kill of 7102"
grep -qE '^wardctl_forks_refused_total\{uid="7101",user="7101"\} [1-9]' "$work/textfile/wardctl.prom" ||
  fail "the exposition has no refused fork of 7101"
[ "$(ls -A "$work/textfile")" = wardctl.prom ] || fail "the collector's directory holds $(ls -A "$work/textfile")"

# JSON: one object on one line, the counters as numbers.
"$top" -b --json -d 0.2 > "$work/json" || fail "wardctl-top -b --json failed"
[ "$(wc -l < "$work/json")" = 1 ] &&
  grep -qE '"Uid":7102,[^}]*"OomKills":[1-9]' "$work/json" &&
  grep -qE '"Uid":7101,[^}]*"ForksRefused":[1-9]' "$work/json" || fail "the JSON output: $(cat "$work/json")"
exit $status
