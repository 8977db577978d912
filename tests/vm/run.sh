#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a script as root in a VM of the test suite's modern server (image.sh)
# and passes its output and exit status back.
#   run.sh --image DIR [--share DIR]... [--dir DIR] [--timeout SECONDS]
#          [--env NAME=VALUE]... [--cpus N] [--memory MIB]
#          [--ssh-port PORT --ssh-key FILE [--hostname NAME]] SCRIPT [ARG...]
# --image  the directory image.sh built
# --share  a host directory the guest mounts over 9p at the same absolute path
#          (read and write); one inside another share needs no share of its own
# --dir    the run's directory, kept: disk.qcow2 (the copy-on-write overlay of
#          the image) with recipe (that of the image it was made on), swap.img,
#          console.PHASE.log and ctl/ (the control share, with output.PHASE and
#          status.PHASE). When disk.qcow2 is already there it is booted again:
#          a reboot of the same disk. Without it, a temporary directory that is
#          removed afterwards.
# --timeout  seconds the script may run in each boot (default 240); the boot
#          itself gets 120 s more before the VM is killed
# --cpus, --memory  the VM's processors (default 2) and memory (1024 MiB)
# --ssh-port  gives the VM a network card on qemu's user network, isolated
#          (restrict=on: the guest reaches nothing outside), whose only way in
#          is the forward of 127.0.0.1:PORT on this machine to the guest's ssh
#          server; with --ssh-key, the public key FILE that may log in as
#          wardadmin (sudo without a password), and --hostname the guest's
#          host name. The image's host key is its ssh_host_key.pub.
# SCRIPT runs with bash in the guest, with WARD_VM_PHASE=1. When it exits with
# status 194 the same disk boots again and it runs once more with
# WARD_VM_PHASE=2, and so on (at most 5 boots): a reboot with a phase after it.
# The script's output is printed after each boot; the exit status is the last
# boot's (124 when the script ran out of time, 125 when the VM did not come up
# or hung; then the end of its console is printed). Exits 77 (skipped) with the
# reason where qemu cannot run. Every qemu it starts is stopped, whatever ends
# the run.
set -uo pipefail
# Read whole before it runs (one block), so that an edit of this file does not
# break runs under way.
{
reboot_status=194
max_boots=5
image="" dir="" timeout=240 shares=() envs=() cpus=2 memory=1024 ssh_port="" ssh_key="" hostname=""
while [ $# -gt 0 ]; do
  case $1 in
    --image) image=$2; shift 2 ;;
    --share) shares+=("$(realpath -e "$2")") || exit 2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --ssh-port) ssh_port=$2; shift 2 ;;
    --ssh-key) ssh_key=$(realpath -e "$2") || exit 2; shift 2 ;;
    --hostname) hostname=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] && [ -n "$image" ] || { sed -n '5,7p' "$0" >&2; exit 2; }
[[ -z $ssh_port || ($ssh_port =~ ^[0-9]+$ && -n $ssh_key) ]] ||
  { echo "run.sh: --ssh-port takes a port number and needs --ssh-key" >&2; exit 2; }
script=$(realpath -e "$1") || exit 2
shift

skip() { echo "SKIPPED: $*"; exit 77; }
qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is not installed (tools/setup.sh installs it)"
command -v qemu-img >/dev/null || skip "qemu-img is not installed"
command -v setpriv >/dev/null || skip "setpriv is not installed"
# No image: image.sh skipped (its test says why) or was not run.
for f in root.img vmlinuz initrd.img recipe; do
  [ -r "$image/$f" ] || skip "no $image/$f: image.sh did not build it"
done
image=$(realpath "$image")

if [ -n "$dir" ]; then
  mkdir -p "$dir" && dir=$(realpath "$dir") || exit 2
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ward-vm.XXXXXX") || exit 2
  remove_dir=$dir
fi
qemu_pid=""
stop() {
  # timeout passes the signal on to qemu; both die with this shell anyway
  # (parent-death signals), so a killed runner leaves no VM behind.
  [ -n "$qemu_pid" ] && kill -TERM "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
  [ -n "${remove_dir:-}" ] && rm -rf "$remove_dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

ctl=$dir/ctl
mkdir -p "$ctl" || exit 2
rm -f "$ctl"/output.* "$ctl"/status.* "$ctl"/uptime.* "$ctl/authorized_keys" "$ctl/hostname"
net=()
if [ -n "$ssh_port" ]; then
  cp "$ssh_key" "$ctl/authorized_keys" || exit 2
  [ -z "$hostname" ] || echo "$hostname" > "$ctl/hostname"
  net=(-netdev "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:$ssh_port-:22"
       -device virtio-net-pci,netdev=net0)
fi
# An overlay holds only the blocks changed from its image: booted over a
# rebuilt image it would be garbage, so it remembers the image's recipe,
# which each boot compares.
if [ ! -e "$dir/disk.qcow2" ]; then
  cp "$image/recipe" "$dir/recipe" || exit 125
  qemu-img create -q -f qcow2 -b "$image/root.img" -F raw "$dir/disk.qcow2" >/dev/null || exit 125
  # A swap disk of its own per run, so that swap limits mean something.
  truncate -s 512M "$dir/swap.img" && mkswap -q -L wardswap "$dir/swap.img" >/dev/null || exit 125
fi

# The shares: a directory inside another share is reached through it.
virtfs=() : > "$ctl/shares"
declare -A shared=()
n=0
for s in "${shares[@]}"; do
  inside=false
  for t in "${shares[@]}"; do
    [ "$s" != "$t" ] && [[ $s/ == "$t"/* ]] && inside=true
  done
  $inside || [ -n "${shared[$s]:-}" ] && continue
  shared[$s]=1
  n=$((n + 1))
  echo "share$n $s" >> "$ctl/shares"
  virtfs+=(-virtfs "local,path=$s,mount_tag=share$n,security_model=none,multidevs=remap,id=share$n")
done
# The script runs where the guest sees it; one outside every share is copied in.
run_path=$script
# (A line is "TAG PATH", and PATH may hold spaces.)
if ! awk -v p="$script/" '{ if (index(p, substr($0, index($0, " ") + 1) "/") == 1) found = 1 }
                          END { exit !found }' "$ctl/shares"; then
  cp "$script" "$ctl/script" || exit 2
  run_path=/run/ward-vm/script
fi
{
  echo "# Written by run.sh: the script and its arguments."
  for e in "${envs[@]}"; do printf 'export %q\n' "$e"; done
  printf 'exec bash %q' "$run_path"
  printf ' %q' "$@"
  echo
} > "$ctl/run"
echo "$timeout" > "$ctl/timeout"

status=125
for ((phase = 1; phase <= max_boots; phase++)); do
  cmp -s "$image/recipe" "$dir/recipe" ||
    { echo "run.sh: the image was rebuilt since $dir/disk.qcow2 was made on it" >&2; status=125; break; }
  echo "$phase" > "$ctl/phase"
  console=$dir/console.$phase.log
  started=$(date +%s.%N)
  setpriv --pdeathsig KILL -- timeout -k 5 $((timeout + 120)) \
    setpriv --pdeathsig KILL -- "$qemu" -nodefaults -no-user-config -no-reboot \
      -accel tcg,thread=multi,tb-size=128 -machine q35 -cpu qemu64 -m "$memory" -smp "$cpus" \
      -display none -serial "file:$console" \
      -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
      -append "root=LABEL=wardroot rw console=ttyS0 loglevel=4 mitigations=off random.trust_cpu=on systemd.show_status=true SYSTEMD_COLORS=0 panic=5" \
      -drive "file=$dir/disk.qcow2,if=virtio,format=qcow2,cache=unsafe" \
      -drive "file=$dir/swap.img,if=virtio,format=raw,cache=unsafe" \
      -virtfs "local,path=$ctl,mount_tag=wardvm,security_model=none,multidevs=remap,id=wardvm" \
      "${virtfs[@]}" "${net[@]}" &
  # panic=5: a kernel panic, or an initrd that finds no root, reboots at
  # once, which ends qemu (-no-reboot) instead of waiting for the timeout.
  # systemd.show_status=true: systemd writes each unit it starts, and its outcome,
  # to the console, so a boot that hangs shows where it stopped; without the
  # colours' escapes (SYSTEMD_COLORS=0 is in PID 1's environment), so that a
  # log reads as text.
  qemu_pid=$!
  wait "$qemu_pid"
  qemu_status=$?
  qemu_pid=""
  took=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  [ -f "$ctl/output.$phase" ] && cat "$ctl/output.$phase"
  if [ ! -f "$ctl/status.$phase" ]; then
    if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
      echo "run.sh: the VM of phase $phase hung and was killed after $took s; the end of its console:" >&2
    else
      echo "run.sh: the VM of phase $phase ended (qemu status $qemu_status, $took s) without the script's status; the end of its console:" >&2
    fi
    tail -n 60 "$console" >&2
    status=125
    break
  fi
  status=$(cat "$ctl/status.$phase")
  echo "run.sh: phase $phase: script started $(cut -d' ' -f1 "$ctl/uptime.$phase" 2>/dev/null) s after boot, status $status, VM ran $took s" >&2
  case $status in
    0 | 77 | "$reboot_status") ;;
    *) echo "run.sh: the end of the console of phase $phase:" >&2
       tail -n 60 "$console" >&2 ;;
  esac
  [ "$status" -eq "$reboot_status" ] || break
done
[ "$status" -eq "$reboot_status" ] && { echo "run.sh: the script asked for more than $max_boots boots" >&2; status=125; }
exit "$status"
exit
}
