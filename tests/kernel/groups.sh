# SPDX-License-Identifier: MIT
# Shared by the tests on real control groups: finding the hierarchies, putting
# a process into a group, and removing every group a test made.
#
# kernel_hierarchies: sets HIERARCHIES to the directories of the cpu, memory
# and pids hierarchies (v1) or of the unified one (v2), read from the mount
# table as the facility reads it; returns 1 when they are not all there.
kernel_hierarchies() {
  HIERARCHIES=()
  local cpu="" memory="" pids="" unified=""
  while read -r _ _ _ _ point _ rest; do
    local tail=${rest#*- } type options
    type=${tail%% *}
    options=${tail##* }
    if [ "$type" = cgroup ]; then
      case ",$options," in *,cpu,*) [ -n "$cpu" ] || cpu=$point ;; esac
      case ",$options," in *,memory,*) [ -n "$memory" ] || memory=$point ;; esac
      case ",$options," in *,pids,*) [ -n "$pids" ] || pids=$point ;; esac
    elif [ "$type" = cgroup2 ] && [ -z "$unified" ]; then
      unified=$point
    fi
  done < /proc/self/mountinfo
  if [ -n "$cpu" ] && [ -n "$memory" ] && [ -n "$pids" ]; then
    HIERARCHIES=("$cpu" "$memory" "$pids")
  elif [ -n "$unified" ] && grep -qw cpu "$unified/cgroup.controllers" &&
       grep -qw memory "$unified/cgroup.controllers" && grep -qw pids "$unified/cgroup.controllers"; then
    HIERARCHIES=("$unified")
  else
    return 1
  fi
}

# kernel_ready: exits 77 (skipped) with the reason unless this is root, the
# hierarchies are there and writable, and private mount namespaces are
# allowed. Sets HIERARCHIES.
kernel_ready() {
  skip() { echo "SKIPPED: $*"; exit 77; }
  [ "$(id -u)" -eq 0 ] || skip "making control groups needs root"
  kernel_hierarchies ||
    skip "no cgroup v1 hierarchies of cpu, memory and pids, nor a unified one offering them"
  local h
  for h in "${HIERARCHIES[@]}"; do
    [ -w "$h" ] || skip "$h is read-only"
  done
  unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not allowed"
}

# kernel_join BASE ID: moves the calling shell ($BASHPID) into group BASE/ID.
kernel_join() {
  local h
  for h in "${HIERARCHIES[@]}"; do
    echo "$BASHPID" > "$h/$1/$2/cgroup.procs" || return 1
  done
}

# kernel_cleanup BASE: kills every process in the groups below BASE and
# removes them, BASE itself and its marker directory /run/BASE. One find per
# hierarchy, not a process per group: a benchmark leaves ten thousand.
kernel_cleanup() {
  local base=$1 h round
  for h in "${HIERARCHIES[@]}"; do
    [ -d "$h/$base" ] || continue
    for round in 1 2 3 4 5 6 7 8 9 10; do
      cat "$h/$base"/*/cgroup.procs 2>/dev/null | xargs -r kill -KILL 2>/dev/null
      find "$h/$base" -mindepth 1 -depth -type d -delete 2>/dev/null && break
      sleep 0.2
    done
    rmdir "$h/$base" 2>/dev/null || echo "could not remove $h/$base" >&2
  done
  rm -rf "/run/$base"
}

# kernel_private_srv MARK SCRIPT [ARG...]: runs SCRIPT again in a private
# mount namespace (once: the variable MARK tells the second run), where the
# tool's settings go to a tmpfs over /srv/ward-container, never to the real
# one; where it is missing, its mount point is made as the install would make
# it. /srv itself stays seen: a build tree may live there.
kernel_private_srv() {
  local mark=$1
  shift
  if [ -z "${!mark:-}" ]; then
    [ -d /srv/ward-container ] || install -d -m 0700 /srv/ward-container || exit 1
    export "$mark=1"
    exec unshare --mount --propagation private bash "$@"
  fi
  mount -t tmpfs -o mode=0700 tmpfs /srv/ward-container || exit 1
}

# kernel_stale PREFIX: removes what runs killed before their trap (a
# timeout) left: the groups PREFIX-PID of dead PIDs.
kernel_stale() {
  local stale
  for stale in "${HIERARCHIES[0]}/$1"-*; do
    [ -d "$stale" ] && ! kill -0 "${stale##*-}" 2>/dev/null && kernel_cleanup "${stale##*/}"
  done
  return 0
}
