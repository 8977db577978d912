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
    WARD_SIM_STATE=$host/sim-state unshare --mount --propagation private sh -c \
        'mount --bind "$0/state" "$1" && mount --bind "$0/passwd" /etc/passwd &&
         mount --bind "$0/root" /root && shift && exec "$@"' "$host" "$state_dir" "$@"
}
