#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What placement costs on the systemd back end, in the test VM, beside
# Debian's cgrulesengd (cgroup-tools) on the same workload, in one run
# (tests/vm/run.sh; not a CTest test):
#   bench/systemd_placer.sh KERNEL_LIB_DIR PLACER_PROBE [N]
# For each daemon in turn: N processes (default 300) over 9 uids
# (61011-61019), each switching uid and staying, watched by the probe
# until its group changes (placer_probe latency: every 100 µs it reads the
# groups of each not moved yet, or while more than a few wait, the list of
# its own group's processes once): spaced (one every 30 ms) and all at once,
# each cold and warm (run, below). Prints, per daemon and workload, how many
# were moved within 10 s and the time from the uid change to the move seen
# (median, 99th percentile, maximum), the daemon's CPU time and resident
# memory, and PID 1's CPU time. wardctl-placer moves into its scopes of
# user-U.slice; cgrulesengd into groups /wardbench/U made for it (its rules
# name users, so the uids get accounts), the way it is set up without
# systemd's help.
set -u
libs=$1 probe=$2 n=${3:-300}
placer=$libs/wardctl-placer
work=$(mktemp -d)
daemon="" restart=""
cpu() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }
cleanup() {
  [ -z "$daemon" ] || { kill -TERM "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; }
  systemctl stop 'wardctl-*.scope' 2>/dev/null
  for uid in $(seq 61011 61019); do userdel "ward-bench-$uid" 2>/dev/null; done
  find /sys/fs/cgroup/wardbench -mindepth 1 -depth -type d -delete 2>/dev/null
  rmdir /sys/fs/cgroup/wardbench 2>/dev/null
  rm -rf "$work" /etc/cgrules.conf /etc/cgconfig.d /etc/cgconfig.conf
}
trap cleanup EXIT
for uid in $(seq 61011 61019); do
  useradd -K UID_MAX=65535 -u "$uid" -M -N -s /usr/sbin/nologin "ward-bench-$uid" || exit 1
done
install -m 0755 "$probe" /usr/local/bin/ward-bench-probe && probe=/usr/local/bin/ward-bench-probe

# ready DAEMON: waits until DAEMON moves a process, one of uid 61019.
ready() {
  local _ p
  setpriv --reuid 61019 --regid 61019 --clear-groups sleep 60 & p=$!
  for _ in $(seq 200); do
    [ "$(sed -n 's/^0:://p' "/proc/$p/cgroup")" != "$(sed -n 's/^0:://p' /proc/$$/cgroup)" ] && break
    sleep 0.05
  done
  kill -KILL "$p"; wait "$p" 2>/dev/null
}
# run NAME: the workloads against the running daemon $daemon. Cold: the
# uids have nothing placed yet (wardctl-placer's first process of each uid
# waits for systemd to start its scope, and its slice); warm: one process
# of each uid is placed and stays, as a busy host's users have theirs.
run() {
  local name=$1 how c0 p0 out holders=() uid
  for how in spaced together warm-spaced warm-together; do
    if [ "$how" = warm-spaced ]; then
      [ -z "$restart" ] || $restart
      for uid in $(seq 61011 61019); do
        setpriv --reuid "$uid" --regid "$uid" --clear-groups sleep 600 & holders+=($!)
      done
      ready
      [ -z "$restart" ] || { kill -TERM "$daemon"; wait "$daemon"; daemon=""; }
    fi
    [ -z "$restart" ] || $restart
    c0=$(cpu "$daemon") p0=$(cpu 1)
    case $how in
      *spaced) out=$("$probe" latency 9 61011 "$n" 30000) ;;
      *) out=$("$probe" latency 9 61011 "$n" 0 together) ;;
    esac
    echo "$name $how: $out; daemon cpu $(sub "$(cpu "$daemon")" "$c0") s, rss $(rss "$daemon") KiB; PID 1 cpu $(sub "$(cpu 1)" "$p0") s"
    [ -z "$restart" ] || { kill -TERM "$daemon"; wait "$daemon"; daemon=""; echo "  its own count: $(tail -n1 "$work/placer.out")"; }
  done
  kill -KILL "${holders[@]}" 2>/dev/null
  wait "${holders[@]}" 2>/dev/null
}

# wardctl-placer starts afresh for each workload, so that its own count
# (--stats: from the kernel's time of the uid change to the move) is the
# workload's; the scopes stay.
start_placer() {
  "$placer" --first-uid 61011 --last-uid 61019 --stats > "$work/placer.out" 2>&1 &
  daemon=$!
  ready
}
echo "PID 1 at start: cpu $(cpu 1) s, rss $(rss 1) KiB"
restart=start_placer
run wardctl-placer
restart=""
systemctl stop 'wardctl-*.scope' 2>/dev/null

mkdir -p /sys/fs/cgroup/wardbench /etc/cgconfig.d
: > /etc/cgconfig.conf
for uid in $(seq 61011 61019); do
  mkdir -p "/sys/fs/cgroup/wardbench/$uid"
  echo "ward-bench-$uid * wardbench/$uid"
done > /etc/cgrules.conf
cgrulesengd -n -Q > "$work/cgre.out" 2>&1 &
daemon=$!
ready
if kill -0 "$daemon" 2>/dev/null; then
  run cgrulesengd
else
  echo "cgrulesengd did not run: $(cat "$work/cgre.out")"
fi
echo "PID 1 at end: cpu $(cpu 1) s, rss $(rss 1) KiB"
