#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kernel facility on this machine's real control groups: wardctl (with
# the kernel facility's libraries found first) sets limits, and the kernel
# stops the sixth process, the over-limit allocation and the busy loop.
#   enforce_test.sh WARDCTL KERNEL_LIB_DIR PROBE
# Exits 77 (skipped) with the reason where the hierarchies are missing or
# read-only or this is not root. Its groups are named ward-test-PID below each
# hierarchy, never the real "ward", and are removed on every exit.
set -u
wardctl=$1 libs=$2 probe=$3
. "$(dirname "$0")/groups.sh"

kernel_ready
kernel_private_srv WARD_ENFORCE_INSIDE "$0" "$@"

base=ward-test-$$
export WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs
unset WARD_KERNEL_TEST_ROOT
work=$(mktemp -d)
trap 'kernel_cleanup "$base"; rm -rf "$work"' EXIT
kernel_stale ward-test
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { "$wardctl" "$@"; }
v1=false
[ ${#HIERARCHIES[@]} -eq 3 ] && v1=true
# group ID CONTROLLER: the group's directory in that controller's hierarchy.
group() {
  if $v1; then
    case $2 in cpu) echo "${HIERARCHIES[0]}/$base/$1" ;; memory) echo "${HIERARCHIES[1]}/$base/$1" ;;
      *) echo "${HIERARCHIES[2]}/$base/$1" ;; esac
  else
    echo "${HIERARCHIES[0]}/$base/$1"
  fi
}

W set --wardid 0 --nproc 30 || fail "set of container 0"

# Processes: the probe is the first task of the group, so its fifth child
# would be the sixth process.
W set --wardid 7001 --nproc 5 || fail "set --nproc 5"
started=$(kernel_join "$base" 7001 && exec "$probe" fork 10)
[ "$started" = 4 ] || fail "with --nproc 5 the probe started '$started' children, not 4"

# Memory: with no swap in use, --smem 0 (unlimited swap) leaves the kernel
# nothing but to kill; with swap the test limits swap too, or the probe would
# merely be swapped out.
smem=0
[ "$(wc -l < /proc/swaps)" -le 1 ] || smem=64M
W set --wardid 7002 --pmem 64M --smem "$smem" || fail "set --pmem 64M --smem $smem"
out=$(kernel_join "$base" 7002 && exec "$probe" touch 256)
rc=$?
[ "$rc" -eq 137 ] && [ -z "$out" ] || fail "touching 256 MiB under --pmem 64M ended with status $rc ('$out'), not killed"
# v1's memory+swap limit may never fall below the memory limit: raising and
# lowering both need their own order of writes.
if $v1; then
  for step in "64M 32M 67108864 100663296" "512M 512M 536870912 1073741824" \
              "32M 16M 33554432 50331648" "64M 0 67108864 9223372036854771712"; do
    read -r pmem swap want_mem want_memsw <<< "$step"
    W set --wardid 7002 --pmem "$pmem" --smem "$swap" || fail "set --pmem $pmem --smem $swap"
    got="$(cat "$(group 7002 memory)/memory.limit_in_bytes") $(cat "$(group 7002 memory)/memory.memsw.limit_in_bytes")"
    [ "$got" = "$want_mem $want_memsw" ] || fail "--pmem $pmem --smem $swap left '$got'"
  done
fi

# CPU: 20% of a core is 0.4 s of CPU time in 2 s; the kernel throttles it.
W set --wardid 7003 --cpu 20 || fail "set --cpu 20"
cpu=$(kernel_join "$base" 7003 && exec "$probe" spin 2)
awk -v c="$cpu" 'BEGIN { exit !(c != "" && c <= 0.5) }' || fail "a busy loop under --cpu 20 got '$cpu' s of CPU in 2 s"
grep -q '^nr_throttled [1-9]' "$(group 7003 cpu)/cpu.stat" || fail "the busy loop under --cpu 20 was never throttled"

# Sessions: a session of its own in container 7001 is listed.
(kernel_join "$base" 7001 && exec setsid sleep 60) &
leader=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
  grep -qx "$leader" "$(group 7001 pids)/cgroup.procs" && break
  sleep 0.1
done
W list-sessions | grep -qP "^7001\t$leader\t0\t1\t$leader\$" ||
  fail "list-sessions did not show session $leader of 7001: $(W list-sessions)"

# Deleted, an empty container's groups go; one with processes follows
# container 0 (nproc 30) instead of leaving them unlimited.
W delete --wardid 7003 || fail "delete of 7003"
[ ! -e "$(group 7003 cpu)" ] || fail "the groups of deleted container 7003 are still there"
W delete --wardid 7001 || fail "delete of 7001"
[ "$(cat "$(group 7001 pids)/pids.max")" = 30 ] || fail "deleted 7001 with a session does not follow container 0"
W climits --wardid 7001 >/dev/null && fail "a follower was listed as a container of its own"

# Values the tool accepts that the kernel cannot hold as given: a task limit
# above the kernel's 4194304 is none; memory goes in whole pages, and a limit
# under one page is one page, never 0 (which kills at once and reads as none).
page=$(getconf PAGESIZE)
W set --wardid 7004 --nproc 2147483647 || fail "set --nproc 2147483647 failed"
[ "$(cat "$(group 7004 pids)/pids.max")" = max ] || fail "--nproc 2147483647 left pids.max $(cat "$(group 7004 pids)/pids.max")"
W set --wardid 7004 --nproc 4194304 || fail "set --nproc 4194304 failed"
[ "$(cat "$(group 7004 pids)/pids.max")" = 4194304 ] || fail "--nproc 4194304 left pids.max $(cat "$(group 7004 pids)/pids.max")"
for pmem in 1 4095; do
  W set --wardid 7005 --pmem "$pmem" --smem 0 || fail "set --pmem $pmem failed"
  file=$(group 7005 memory)/memory.limit_in_bytes
  [ "$(cat "$file")" = "$page" ] || fail "--pmem $pmem wrote $(cat "$file"), not one page"
  W climits --wardid 7005 | awk -F'\t' -v p="$page" 'NR == 2 { ok = ($3 == p) } END { exit !ok }' ||
    fail "climits after --pmem $pmem: $(W climits --wardid 7005)"
done

# Refusals. v1 refuses a memory limit below what a group uses: the refused
# call changes nothing in any group and says which limit, and whose.
if $v1; then
  holder() {  # ID: a process of container ID holding 100 MiB, once it holds them
    local out=$work/held.$1
    (kernel_join "$base" "$1" && exec "$probe" hold 100) > "$out" &
    for _ in $(seq 50); do grep -q held "$out" 2>/dev/null && return 0; sleep 0.1; done
    fail "the probe of $1 never held its memory"
  }
  W set --wardid 0 --cpu 14 --pmem 64M --smem 0 --nproc 30 || fail "set of container 0 with 64M"
  W set --wardid 7006 --cpu 73 --pmem 256M --smem 0 || fail "set of 7006"
  holder 7006
  out=$(W delete --wardid 7006 2>&1) && fail "a delete that would put 100 MiB under 64M succeeded"
  grep -q "memory limit below current usage" <<< "$out" || fail "the refused delete said: $out"
  [ "$(cat "$(group 7006 cpu)/cpu.cfs_quota_us")" = 73000 ] ||
    fail "the refused delete left cpu.cfs_quota_us $(cat "$(group 7006 cpu)/cpu.cfs_quota_us")"
  W climits --wardid 7006 >/dev/null || fail "the refused delete removed 7006's own limits"
  # 7006 becomes a follower holding 100 MiB; container 0 cannot go below it.
  W set --wardid 0 --pmem 512M || fail "set of container 0 with 512M"
  W delete --wardid 7006 || fail "delete of 7006 under container 0's 512M"
  out=$(W set --wardid 0 --pmem 64M 2>&1) && fail "container 0 went below a follower's usage"
  grep -q "follower of container 0" <<< "$out" || fail "the refused set of container 0 said: $out"
  for id in 0 7001 7006; do
    mem=$(cat "$(group "$id" memory)/memory.limit_in_bytes")
    [ "$mem" = 536870912 ] || fail "after the refused set of container 0, $id holds $mem"
  done
fi
exit $status
