#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What placement costs on the systemd back end, in the test VM (tests/vm/run.sh;
# not a CTest test):
#   bench/systemd_placer.sh KERNEL_LIB_DIR PLACE_PROBE [N]
# A: place() through the bus, N processes (default 300) of one uid moved in
# turn by the place probe (the first starts the scope, the rest attach); B:
# the daemon running, N processes started at once, spread over 9 uids (nine
# scopes), until all are placed. Prints the time per process, PID 1's CPU
# time and resident memory, the daemon's. Uids 61011-61019, removed after.
set -u
libs=$1 place=$2 n=${3:-300}
placer=$libs/wardctl-placer
range=(--first-uid 61011 --last-uid 61019)
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
cpu() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
pids=() daemon=""
cleanup() {
  [ -z "$daemon" ] || kill -TERM "$daemon" 2>/dev/null
  kill -KILL "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  systemctl stop 'wardctl-*.scope' 2>/dev/null
}
trap cleanup EXIT
placed() {  # how many processes the facility's scopes hold, in one read
  cat /sys/fs/cgroup/user.slice/user-*.slice/wardctl-*.scope/cgroup.procs 2>/dev/null | wc -l
}
start() {  # N processes of uid 61011 + i % SPREAD
  local i
  for ((i = 0; i < n; i++)); do
    setpriv --reuid $((61011 + i % $1)) --regid 61011 --clear-groups sleep 600 & pids+=($!)
  done
}

echo "PID 1 at start: cpu $(cpu 1) s, rss $(rss 1) KiB"
start 1
sleep 1
c0=$(cpu 1) t0=$(now)
LD_LIBRARY_PATH=$libs "$place" 61011 "${pids[@]}" || exit 1
t1=$(now) c1=$(cpu 1)
echo "A: place() of $n processes: $(sub "$t1" "$t0") s, $(awk -v a="$t1" -v b="$t0" -v n="$n" 'BEGIN { printf "%.2f", (a - b) * 1000 / n }') ms each; PID 1 cpu $(sub "$c1" "$c0") s; PID 1 rss $(rss 1) KiB; placed $(placed)"
cleanup
pids=()
sleep 1

"$placer" "${range[@]}" --stats > /tmp/placer.out 2>&1 &
daemon=$!
for _ in $(seq 50); do grep -q '^ready' /tmp/placer.out && break; sleep 0.1; done
c0=$(cpu 1) d0=$(cpu "$daemon") t0=$(now) r0=$(rss 1)
start 9
echo "B: $n processes started in $(sub "$(now)" "$t0") s"
while [ "$(placed)" -lt "$n" ]; do
  [ "$(sub "$(now)" "$t0")" \< 60 ] || break
  sleep 0.2
done
t1=$(now) c1=$(cpu 1) d1=$(cpu "$daemon")
echo "B: $n processes over 9 uids, placed $(placed) within $(sub "$t1" "$t0") s (polled every 0.2 s, from the first start); PID 1 cpu $(sub "$c1" "$c0") s, rss $r0 -> $(rss 1) KiB; daemon cpu $(sub "$d1" "$d0") s, rss $(rss "$daemon") KiB"
kill -TERM "$daemon"; wait "$daemon"; daemon=""
cat /tmp/placer.out
echo "PID 1 at end: cpu $(cpu 1) s, rss $(rss 1) KiB"
