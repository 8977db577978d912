#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What an administrator gets from cmake --install: installs the build to a
# temporary prefix and checks the tree (binary, man page, completion, the
# simulator only in its private directory), runs the installed binary, reads
# the man page with man and loads the completion. (The Debian package has a
# test of its own, debian_test.sh.)
#   package_test.sh BUILD_DIR WARDCTL VERSION SBINDIR PRIVATE_LIBDIR USES_SIMULATOR(0|1) BUILD_TREE_WARDCTL STATE_DIR
# WARDCTL is the binary that gets installed, BUILD_TREE_WARDCTL the one run
# from the build tree (the same file when the build has no run path to change).
set -u
build=$1 bin=$2 version=$3 sbindir=$4 privlib=$5 sim=$6 buildbin=$7 state_dir=$8
here=$(cd "$(dirname "$0")" && pwd)
docs=$(cd "$here/../../docs" && pwd)
if [[ ! -x $bin ]]; then
    echo "SKIP: $bin has not been built; build it first: cmake --build $build --target install-files"
    exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
# Runs a binary the way an administrator does: no library path of ours, the
# simulator's state in the temporary directory.
run_clean() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin WARD_SIM_STATE="$tmp/sim-state" "$@"; }

# An empty entry in a run path is read by the loader as the current
# directory, from which any library the tool loads could then be planted.
check_runpath_entries() {
    local runpath
    runpath=$(readelf -d "$1" | sed -n 's/.*R[UN]*PATH.*\[\(.*\)\]/\1/p')
    [[ -z $runpath || ! ( $runpath == :* || $runpath == *: || $runpath == *::* ) ]] ||
        fail "$1 has an empty run path entry: [$runpath]"
}
check_runpath_entries "$buildbin"

# The checks every installed tree must pass. $1: the root, $2: its prefix.
check_tree() {
    local root=$1 prefix=$2 where=$1$2
    [[ -x $where/$sbindir/wardctl ]] || fail "no executable $prefix/$sbindir/wardctl"
    cmp -s "$where/share/man/man8/wardctl.8" "$docs/wardctl.8" ||
        fail "$prefix/share/man/man8/wardctl.8 is not docs/wardctl.8"
    cmp -s "$where/share/bash-completion/completions/wardctl" "$docs/wardctl.bash" ||
        fail "$prefix/share/bash-completion/completions/wardctl is not docs/wardctl.bash"

    # No shared library outside the private directory, where it could shadow
    # the facility's for other programs.
    local stray
    stray=$(cd "$root" && find . \( -name '*.so' -o -name '*.so.*' \) ! -path ".$prefix/$privlib/*")
    [[ -z $stray ]] || fail "shared libraries outside $prefix/$privlib: $stray"

    check_runpath_entries "$where/$sbindir/wardctl"
    local runpath
    runpath=$(readelf -d "$where/$sbindir/wardctl" | grep -E 'RUNPATH|RPATH')
    if [[ $sim == 1 ]]; then
        local lib
        for lib in libkiln.so.1 libward.so.0; do
            [[ -e $where/$privlib/$lib ]] || fail "no $prefix/$privlib/$lib"
            local found
            found=$(run_clean ldd "$where/$sbindir/wardctl" | awk -v l=$lib '$1 == l { print $3 }')
            [[ -n $found && $(realpath "$found") == $(realpath "$where/$privlib/$lib") ]] ||
                fail "the installed wardctl loads $lib from '${found}', not from $prefix/$privlib"
        done
        [[ $runpath == *'$ORIGIN/'* ]] || fail "run path is not relative to the binary: $runpath"
    else
        [[ -z $runpath ]] || fail "against the installed facility the binary has a run path: $runpath"
        [[ ! -e $where/$privlib ]] || fail "$prefix/$privlib installed without the simulator"
    fi

    local out
    out=$(run_clean "$where/$sbindir/wardctl" version | head -1)
    [[ $out == "Version: $version" ]] || fail "installed wardctl version printed [$out]"
}

# cmake --install to a prefix, below a staging root: the state directory the
# install makes lands there too, never at the configured path of this machine.
root=$tmp/stage prefix=/prefix
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; exit 1; }
check_tree "$root" "$prefix"
[[ $(stat -c %a "$root$state_dir") == 700 ]] || fail "the install made no state directory $state_dir with mode 0700"
# The tree can be moved as a whole: the binary finds its libraries relative
# to itself.
mv "$root$prefix" "$tmp/moved"
check_tree "$tmp/moved" ""
mv "$tmp/moved" "$root$prefix"
prefix=$root$prefix

page=$(MANPATH=$prefix/share/man MANWIDTH=80 man -P cat wardctl 2>&1)
grep -qE 'wardctl +- +set, +store +and +apply' <<<"$page" ||
    fail "man wardctl with MANPATH=$prefix/share/man: $(head -5 <<<"$page")"
[[ $(MANPATH=$prefix/share/man man -w wardctl 2>&1) == "$prefix/share/man/man8/wardctl.8" ]] ||
    fail "man -w wardctl does not find $prefix/share/man/man8/wardctl.8"

loaded=$(bash --norc --noprofile -c ". '$prefix/share/bash-completion/completions/wardctl' && complete -p wardctl" 2>&1)
[[ $loaded == "complete -F _wardctl wardctl" ]] || fail "installed completion: $loaded"
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    # bash-completion loads it on demand from a prefix in XDG_DATA_DIRS.
    loaded=$(XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -ic \
        '. /usr/share/bash-completion/bash_completion; __load_completion wardctl; complete -p wardctl' 2>&1 | tail -1)
    [[ $loaded == "complete -F _wardctl wardctl" ]] || fail "bash-completion does not load it: $loaded"
fi

exit $status
