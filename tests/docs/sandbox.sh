# SPDX-License-Identifier: MIT
# Private machines for the tests that run wardctl as the documentation shows
# it. A machine is a directory HOST that holds the state directory, a passwd
# file, a home directory for root and the simulator's state; `on HOST CMD...`
# runs CMD in a private mount namespace where those are the state directory
# the build was configured with ($state_dir, from WARD_TEST_STATE_DIR, by
# default /srv/ward-container), /etc/passwd and /root, with the simulator's
# state in HOST/sim-state. Nothing of the machine that runs the test is
# touched: the one thing it may get is an empty mount point at $state_dir
# when that directory does not exist yet, made as the install would make it.
# Making the namespace needs root.
# The machine's own /root hides root's real home, and a clone may live there
# (as /root/wardctl, or deeper below a closed directory): the source tree,
# the build tree and the test's directory are bound back at their own paths
# inside the machine's /root, so that the binary, its libraries and the
# test's files stay where the test names them and nothing else of root's
# home is seen.
#   start_sandbox_test WARDCTL
#                       ends the test as skipped (status 77) where no private
#                       mount namespace can be made; else sets tmp to a new
#                       directory, removed when the test ends, and bin_dir to
#                       the absolute directory of the built WARDCTL
#   make_host HOST      an empty machine whose users are root, alice (1000), bob (1001)
#   on HOST CMD...      CMD run on that machine
state_dir=${WARD_TEST_STATE_DIR:-/srv/ward-container}

start_sandbox_test() {
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "SKIP: cannot make a private mount namespace (needs root)"; exit 77; }
    [[ -d $state_dir ]] || install -d -m 0700 "$state_dir" ||
        { echo "SKIP: no mount point $state_dir for the state directory"; exit 77; }
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    bin_dir=$(cd "$(dirname "$1")" && pwd)
    # The build tree: the nearest folder above the binary that CMake
    # configured (the libraries beside it need not be in the binary's folder).
    local build=$bin_dir
    while [[ $build != / && ! -e $build/CMakeCache.txt ]]; do build=$(dirname "$build"); done
    [[ $build != / ]] || build=$bin_dir
    keep_below_root "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)" \
        "$(cd "$build" && pwd -P)" "$(cd "$tmp" && pwd -P)"
}

# keep_below_root PATH...: those of the PATHs that are below /root (real
# paths), relative to /root, in below_root; none twice and none inside another.
below_root=()
keep_below_root() {
    local p k skip
    for p in "$@"; do
        [[ $p == /root/* ]] || continue
        skip=0
        for k in "$@"; do
            [[ $k == /root/* && $p == "$k"/* ]] && skip=1
        done
        for k in "${below_root[@]}"; do
            [[ /root$k == "$p" ]] && skip=1
        done
        ((skip)) || below_root+=("${p#/root}")
    done
}

make_host() {
    mkdir -p "$1/state" "$1/root"
    chmod 0700 "$1/state"
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' \
        'alice:x:1000:1000::/home/alice:/bin/sh' 'bob:x:1001:1001::/home/bob:/bin/sh' >"$1/passwd"
}

on() {
    local host=$1
    shift
    # The paths kept are bound into the machine's home before it covers
    # /root, while they can still be reached, and go over with it (--rbind).
    WARD_SIM_STATE=$host/sim-state unshare --mount --propagation private sh -c '
        host=$1 n=$3
        mount --bind "$host/state" "$2" && mount --bind "$host/passwd" /etc/passwd || exit 1
        shift 3
        while [ "$n" -gt 0 ]; do
            mkdir -p "$host/root$1" && mount --bind "/root$1" "$host/root$1" || exit 1
            n=$((n - 1))
            shift
        done
        mount --rbind "$host/root" /root && exec "$@"' \
        sh "$host" "$state_dir" "${#below_root[@]}" "${below_root[@]}" "$@"
}
