#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection over ssh against a fleet of test VMs (tests/fleet/): HOSTS
# VMs (3 by default) with USERS hosted users each (1,000), the playbook of
# ansible/README.md. Prints wall times of:
#   first-run     the first run: packages, the delegated tree of web2,
#                 container 0 and the users
#   no-change     the same playbook again, changing nothing
#   commands      in the same fleet, one ansible.builtin.command task of
#                 `wardctl set` per user on every host (COMMANDS of them,
#                 USERS by default) and, per 1,000, what 1,000 would take
#   ratio         no-change / commands of 1,000 per host (the goal: 0.1 at most)
#   forks=F hosts=N  the no-change run on the first N hosts with forks F
#                 (3 and 1), and per extra host the slope from 1 to HOSTS
#   bench/ansible_fleet.sh [BUILD_DIR [HOSTS [USERS [COMMANDS]]]]
# Builds the test image and the packages into BUILD_DIR (default build) when
# they are missing. Every VM takes one processor.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build}") hosts=${2:-3} users=${3:-1000} commands=${4:-${3:-1000}}
image=$build/tests/vm/image debs=$build/debs
bash "$top/tests/vm/image.sh" "$image" >/dev/null || exit 1
[ -f "$debs/wardctl-kernel-facility_$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)_amd64.deb" ] ||
  bash "$top/tests/docs/debian_build.sh" "$top" "$debs" >/dev/null || exit 1
. "$top/tests/fleet/fleet.sh"
run=$(mktemp -d "${TMPDIR:-/tmp}/ward-fleet-bench.XXXXXX") || exit 1
trap 'fleet_cleanup; rm -rf "$run"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
fleet_init "$run/fleet" "$image" "$hosts" "$top" || exit 1
fleet_playbook "$run/fleet.yml" "$debs" "$users" || exit 1
cat > "$run/commands.yml" <<EOF
- hosts: fleet
  become: true
  tasks:
    - name: One wardctl set per user
      ansible.builtin.command: wardctl set --wardid {{ item }} --cpu 50 --pmem 256M --smem 128M --nproc 32
      loop: "{{ range(1000, $((1000 + commands))) | list }}"
EOF
for ((i = 1; i <= hosts; i++)); do fleet_boot "$i"; done
fleet_wait || exit 1

# timed NAME ARG...: ansible-playbook ARG... (from the run's directory); its
# wall time in seconds is left in $took.
timed() {
  local name=$1 started
  shift
  started=$(date +%s.%N)
  (cd "$run" && ansible-playbook "$@") > "$run/$name.log" 2>&1 ||
    { echo "$name failed:"; tail -n 30 "$run/$name.log"; exit 1; }
  took=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
}
limit_to() { local i list=web1; for ((i = 2; i <= $1; i++)); do list+=",web$i"; done; echo "$list"; }

echo "fleet of $hosts VMs (1 emulated processor each), $users users per host, $(nproc) processors here"
timed first fleet.yml; echo "first-run   $took s"
timed nochange fleet.yml; nochange=$took; echo "no-change   $took s"
timed commands commands.yml
per1000=$(awk -v t="$took" -v n="$commands" 'BEGIN { printf "%.1f", t * 1000 / n }')
echo "commands    $took s for $commands per host ($per1000 s per 1,000)"
echo "ratio       $(awk -v a="$nochange" -v b="$per1000" 'BEGIN { printf "%.4f", a / b }')"
for forks in 3 1; do
  for ((n = 1; n <= hosts; n++)); do
    ANSIBLE_FORKS=$forks timed "forks$forks-$n" fleet.yml --limit "$(limit_to "$n")"
    eval "t_${forks}_$n=$took"
    echo "forks=$forks hosts=$n  $took s"
  done
  if [ "$hosts" -gt 1 ]; then
    eval "first=\$t_${forks}_1 last=\$t_${forks}_$hosts"
    echo "forks=$forks per extra host  $(awk -v a="$first" -v b="$last" -v n="$hosts" 'BEGIN { printf "%.1f", (b - a) / (n - 1) }') s"
  fi
done
