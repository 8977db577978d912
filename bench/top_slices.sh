#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top over N user slices (default 10,000), each with a process, in
# the test VM (systemd 252, cgroup v2), beside systemd-cgtop -b -n 1 over
# the same slices, in one run: the time and CPU time of one sample
# (--prometheus) and of one batch refresh (two samples), and of
# systemd-cgtop's one.
#   bench/top_slices.sh [BUILD_DIR] [N]
# On the host it boots the VM image (BUILD_DIR/tests/vm/image, built by
# ctest -R vm.image) with 3 GiB of memory and runs itself inside. The
# slices are plain groups made below user.slice for the run (ten thousand
# logins would take the emulated guest hours); systemd leaves them alone.
# Not a test: timings vary with the machine, and the guest is emulated.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${WARD_VM_PHASE:-}" ]; then
  build=$(cd "${1:-$top/build}" && pwd)
  n=${2:-10000}
  image=$build/tests/vm/image
  [ -f "$image/root.img" ] || image=$build/tests/vm/image-prometheus
  g++ -O2 -static -o "$build/top_sleepers" "$top/bench/top_sleepers.cpp"
  exec bash "$top/tests/vm/run.sh" --image "$image" --memory 3072 --timeout 1500 \
    --share "$top" --share "$build" "$0" "$build" "$n"
fi

build=$1 n=$2
slices=/sys/fs/cgroup/user.slice
first=100000
for ((i = 0; i < n; i++)); do
  mkdir "$slices/user-$((first + i)).slice"
done
placed=$("$build/top_sleepers" "$slices" "$first" "$n")
echo "$placed user slices with a process each"
topbin=$build/kernel-facility/wardctl-top
TIMEFORMAT='%R %U %S'
run() {  # the elapsed seconds and the user and system CPU seconds of a command
  { time "$@" > /tmp/out 2> /dev/null; } 2> /tmp/time
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' /tmp/time
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for round in 1 2 3; do
  read -r p p_cpu <<< "$(run "$topbin" --prometheus)"
  read -r a a_cpu <<< "$(run "$topbin" -b -n 1 -d 0.01)"
  rows=$(($(wc -l < /tmp/out) - 1))
  read -r b b_cpu <<< "$(run systemd-cgtop -b -n 1 --depth=2 /user.slice)"
  cgrows=$(wc -l < /tmp/out)
  [ "$round" = 1 ] && head -3 /tmp/out
  echo "round $round: wardctl-top --prometheus $p s ($p_cpu s CPU), -b -n 1 $a s ($a_cpu s CPU, $rows rows);" \
    "systemd-cgtop -b -n 1 $b s ($b_cpu s CPU, $cgrows rows); one sample/cgtop $(ratio "$p" "$b")" \
    "(CPU $(ratio "$p_cpu" "$b_cpu")), batch/cgtop $(ratio "$a" "$b") (CPU $(ratio "$a_cpu" "$b_cpu"))"
done
pkill -f "$build/top_sleepers" || true
