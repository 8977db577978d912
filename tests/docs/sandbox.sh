# Private machines for the tests that run wardctl as the documentation shows
# it. A machine is a directory HOST that holds srv/ward-container, a passwd
# file, a home directory for root and the simulator's state; `on HOST CMD...`
# runs CMD in a private mount namespace where those are /srv, /etc/passwd and
# /root, with the simulator's state in HOST/sim-state. Nothing of the machine
# that runs the test is touched. Making the namespace needs root.
#   start_sandbox_test WARDCTL
#                       ends the test as skipped (status 77) where no private
#                       mount namespace can be made; else sets tmp to a new
#                       directory, removed when the test ends, and bin_dir to
#                       the absolute directory of the built WARDCTL
#   make_host HOST      an empty machine whose users are root, alice (1000), bob (1001)
#   on HOST CMD...      CMD run on that machine
start_sandbox_test() {
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "SKIP: cannot make a private mount namespace (needs root)"; exit 77; }
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    bin_dir=$(cd "$(dirname "$1")" && pwd)
}

make_host() {
    mkdir -p "$1/srv/ward-container" "$1/root"
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' \
        'alice:x:1000:1000::/home/alice:/bin/sh' 'bob:x:1001:1001::/home/bob:/bin/sh' >"$1/passwd"
}

on() {
    local host=$1
    shift
    WARD_SIM_STATE=$host/sim-state unshare --mount --propagation private sh -c \
        'mount --bind "$0/srv" /srv && mount --bind "$0/passwd" /etc/passwd &&
         mount --bind "$0/root" /root && exec "$@"' "$host" "$@"
}
