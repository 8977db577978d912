#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An administrator's drop-in that sorts after the facility's keeps what it
# sets, whatever syntax of systemd's it uses, and climits shows what systemd
# holds, on the VM's systemd:
#   sysd_admin_dropins_kept_test.sh WARDCTL KERNEL_LIB_DIR
# The forms MemoryMax=1.5G, MemoryMax=300 M, a TasksMax= continued on the
# next line and CPUQuota=333 per mille, in a container's own directory
# (user-1000.slice.d/99-local.conf) and in the template's (user-.slice.d/),
# with the slices running and not; set of a container and of container 0;
# then daemon-reload and daemon-reexec give the same values.
# shellcheck source=sysd_setup.sh
source "$(dirname "$0")/sysd_setup.sh" "$1" "$2" 1000 1001 1002

# show UID: the slice's four properties as systemd gives them.
show() {
  systemctl show -p CPUQuotaPerSecUSec -p MemoryMax -p MemorySwapMax -p TasksMax "user-$1.slice" |
    sort | tr '\n' ' '
}
# expect UID WHAT CPU MEM SWAP TASKS: systemd holds exactly these.
expect() {
  local want="CPUQuotaPerSecUSec=$3 MemoryMax=$4 MemorySwapMax=$5 TasksMax=$6 "
  [ "$(show "$1")" = "$want" ] || fail "$2: user-$1.slice holds '$(show "$1")', not '$want'"
}
# same UID WHAT: climits of UID is what systemctl show says (CPU in whole
# percent, rounded up; infinity is 0).
same() {
  local got want
  got=$(W climits --wardid "$1" | awk -F'\t' 'NR == 2 { print $2, $3, $4, $5 }')
  want=$(systemctl show -p CPUQuotaPerSecUSec -p MemoryMax -p MemorySwapMax -p TasksMax --value \
           "user-$1.slice" | tr '\n' ' ')
  want=$(awk -v v="$want" 'function n(x) { return x == "infinity" ? 0 : x }
    BEGIN { split(v, f, " "); c = f[1]; u = 0
      if (c != "infinity") { if (c ~ /ms$/) u = substr(c, 1, length(c) - 2) * 1000
        else if (c ~ /us$/) u = substr(c, 1, length(c) - 2); else u = c * 1000000 }
      printf "%d %s %s %s", (u + 9999) / 10000, n(f[2]), n(f[3]), n(f[4]) }')
  [ "$got" = "$want" ] || fail "$2: climits of $1 says '$got', systemd '$want'"
}
login() { setsid su - "w$1" -c "exec sleep 600" < /dev/null > /dev/null 2>&1 & }
logout() {
  pkill -u "$1"
  for _ in $(seq 50); do
    [ "$(systemctl show -p ActiveState --value "user-$1.slice")" = inactive ] && return
    sleep 0.2
  done
  fail "user-$1.slice does not stop"
}

# The administrator's drop-ins, read by systemd before anything of ours.
mkdir -p $etc/user-1000.slice.d $etc/user-.slice.d
printf '[Slice]\nMemoryMax=1.5G\nTasksMax=\\\n  50\nCPUQuota=333\xe2\x80\xb0\n' \
  > $etc/user-1000.slice.d/99-local.conf
printf '[Slice]\nMemoryMax=300 M\n' > $etc/user-.slice.d/90-local.conf
systemctl daemon-reload

W set --wardid 0 --cpu 40 --pmem 1G --smem 64M --nproc 30 || fail "set of container 0"
W set --wardid 1002 --cpu 25 --pmem 2G --smem 32M --nproc 20 || fail "set of 1002"
for u in 1000 1001 1002; do login $u; done
sleep 3
# A running container: its own directory's file wins where it sets a
# directive, ours elsewhere.
W set --wardid 1000 --cpu 21 --pmem 64M --smem 16M --nproc 5 || fail "set of 1000"
expect 1000 "a running container with its own drop-in" 333ms 1610612736 16777216 50
[ "$(cat /sys/fs/cgroup/user.slice/user-1000.slice/memory.max)" = 1610612736 ] ||
  fail "the kernel's memory.max of 1000 is $(cat /sys/fs/cgroup/user.slice/user-1000.slice/memory.max)"
same 1000 "running"
# A change of container 0 reaches a running follower and a container, the
# template's file of the administrator's winning in both.
W set --wardid 0 --cpu 45 --nproc 35 || fail "second set of container 0"
expect 1001 "a running follower" 450ms 314572800 67108864 35
W set --wardid 1002 --cpu 26 || fail "second set of 1002"
expect 1002 "a running container below the template's drop-in" 260ms 314572800 33554432 20
[ "$(W climits --wardid 1001)" = "get limits error no container of its own: the user follows container 0 for id 1001" ] ||
  fail "climits of a follower says '$(W climits --wardid 1001)'"
same 1002 "running"
list=$(W climits | cut -f1 | tr '\n' ' ')
[ "$list" = "ID 0 1000 1002 " ] || fail "climits listed '$list'"

# Reloading and re-executing systemd change nothing.
before="$(show 1000)|$(show 1001)|$(show 1002)"
systemctl daemon-reload
[ "$before" = "$(show 1000)|$(show 1001)|$(show 1002)" ] ||
  fail "daemon-reload changed '$before' to '$(show 1000)|$(show 1001)|$(show 1002)'"
systemctl daemon-reexec
[ "$before" = "$(show 1000)|$(show 1001)|$(show 1002)" ] ||
  fail "daemon-reexec changed '$before' to '$(show 1000)|$(show 1001)|$(show 1002)'"

# Not running: climits asks systemd, which loads the slice with its files.
for u in 1000 1001 1002; do logout $u; done
same 1000 "not running"
same 1002 "not running"
W set --wardid 1000 --cpu 22 || fail "set of 1000 not running"
expect 1000 "a container not running" 333ms 1610612736 16777216 50
same 1000 "not running, after a set"
login 1000
sleep 3
expect 1000 "a new login" 333ms 1610612736 16777216 50

# Without the administrator's files, ours decide again at once.
rm $etc/user-1000.slice.d/99-local.conf $etc/user-.slice.d/90-local.conf
W set --wardid 1000 --cpu 23 --pmem 64M --smem 16M --nproc 5 || fail "third set of 1000"
expect 1000 "ours alone" 230ms 67108864 16777216 5
same 1000 "ours alone"
exit $status
