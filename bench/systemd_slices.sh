#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kernel facility's systemd back end beside what an administrator would
# script instead, in the test VM (tests/vm/run.sh; not a CTest test):
#   bench/systemd_slices.sh WARDCTL KERNEL_LIB_DIR [N [BIG]]
# A: apply-all of N containers (default 1000) none of whose slices is loaded;
# B: N runs of systemctl set-property on N other slices; then apply-all of
# BIG containers (default 10000) with PID 1's resident memory and its loaded
# units before and after; climits of the BIG containers beside one systemctl
# show of the four properties of the same slices, and again with a drop-in
# of the administrator's that makes it ask systemd; set --wardid 0 over them,
# with PID 1's memory before and after; last set of one container beside one
# set-property, the mean of 20 runs each. Prints the figures.
set -u
wardctl=$1 libs=$2 n=${3:-1000} big=${4:-10000}
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
rss() { awk '/^VmRSS/ { print $2 }' /proc/1/status; }
units() { systemctl list-units --all --no-legend | wc -l; }
install -d -m 0700 /srv/ward-container

# limits FILE COUNT FIRST: container 0 and COUNT containers from uid FIRST.
limits() {
  awk -v n="$2" -v first="$3" 'BEGIN {
    printf "[{\"Id\":0,\"Cpu\":100,\"Pmem\":1073741824,\"Smem\":1073741824,\"Nproc\":64}"
    for (i = 0; i < n; i++)
      printf ",{\"Id\":%d,\"Cpu\":20,\"Pmem\":67108864,\"Smem\":1048576,\"Nproc\":50}", first + i
    print "]" }' > "$1"
}

limits /tmp/small.json "$n" 100000
W import-limits /tmp/small.json >/dev/null || exit 1
W destroy-all || exit 1
t0=$(now)
W apply-all || exit 1
t1=$(now)
for ((i = 0; i < n; i++)); do
  systemctl set-property user-$((200000 + i)).slice CPUQuota=20% MemoryMax=64M \
    MemorySwapMax=1M TasksMax=50 || exit 1
done
t2=$(now)
awk -v a="$(sub "$t1" "$t0")" -v b="$(sub "$t2" "$t1")" -v n="$n" 'BEGIN {
  printf "apply-all of %d containers: A %.2f s; %d systemctl set-property: B %.2f s; A/B %.3f\n",
    n, a, n, b, a / b }'
rm -rf /etc/systemd/system.control/user-2*.slice.d
W destroy-all || exit 1

limits /tmp/big.json "$big" 300000
W import-limits /tmp/big.json >/dev/null || exit 1
W destroy-all || exit 1
before=$(rss) units_before=$(units)
t0=$(now)
W apply-all || exit 1
t1=$(now)
after=$(rss) units_after=$(units)
echo "apply-all of $big containers: $(sub "$t1" "$t0") s; PID 1 VmRSS $before kB before," \
  "$after kB after ($(( (after - before) / 1024 )) MB more); units loaded $units_before before," \
  "$units_after after"

slices=$(seq -f 'user-%.0f.slice' 300000 $((300000 + big - 1)))
t0=$(now)
W climits > /tmp/climits.txt || exit 1
t1=$(now)
# shellcheck disable=SC2086 # one word per slice
systemctl show -p CPUQuotaPerSecUSec -p MemoryMax -p MemorySwapMax -p TasksMax $slices \
  > /tmp/show.txt || exit 1
t2=$(now)
awk -v a="$(sub "$t1" "$t0")" -v b="$(sub "$t2" "$t1")" -v n="$big" \
    -v rows="$(($(wc -l < /tmp/climits.txt) - 1))" 'BEGIN {
  printf "climits of %d containers (%d rows): A %.2f s; one systemctl show of the %d slices: B %.2f s; A/B %.3f\n",
    n, rows, a, n, b, a / b }'

# An administrator's drop-in after ours in every user slice: climits asks
# systemd for every slice, which loads those not running.
printf '[Slice]\nTasksMax=100\n' > /etc/systemd/system/user-.slice.d/90-bench.conf
before=$(rss)
t0=$(now)
W climits > /tmp/climits.txt || exit 1
t1=$(now)
after=$(rss)
rm /etc/systemd/system/user-.slice.d/90-bench.conf
echo "climits of $big containers asking systemd for each: $(sub "$t1" "$t0") s; PID 1 VmRSS" \
  "$before kB before, $after kB after"

before=$(rss)
t0=$(now)
W set --wardid 0 --cpu 90 --pmem 1G --smem 1G --nproc 60 || exit 1
t1=$(now)
after=$(rss)
echo "set --wardid 0 over $big containers: $(sub "$t1" "$t0") s; PID 1 VmRSS $before kB before," \
  "$after kB after"

t0=$(now)
for ((i = 0; i < 20; i++)); do
  W set --wardid $((400000 + i)) --cpu 20 --pmem 64M --smem 1M --nproc 50 || exit 1
done
t1=$(now)
for ((i = 0; i < 20; i++)); do
  systemctl set-property user-$((500000 + i)).slice CPUQuota=20% MemoryMax=64M \
    MemorySwapMax=1M TasksMax=50 || exit 1
done
t2=$(now)
awk -v a="$(sub "$t1" "$t0")" -v b="$(sub "$t2" "$t1")" -v rss="$(rss)" 'BEGIN {
  printf "set of one container: A %.1f ms; one systemctl set-property: B %.1f ms; A/B %.3f; PID 1 VmRSS %d kB\n",
    a * 50, b * 50, a / b, rss }'
W destroy-all
rm -rf /etc/systemd/system.control/user-5*.slice.d
