#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages that debian_build.sh built into DEBS_DIR (the fixture
# package.debs): lintian without an error or a warning, then on a throwaway
# system (this machine's /usr, /etc and /var under overlays that keep every
# change in the test's directory, and a /srv of its own, in a private mount
# namespace): install, run, upgrade and purge.
#   debian_test.sh SOURCE_DIR DEBS_DIR
set -u
src=$1 debs=$2
for tool in lintian unshare; do
    command -v $tool >/dev/null ||
        { echo "SKIP: $tool is missing (Debian package lintian)"; exit 77; }
done
unshare --mount --propagation private true 2>/dev/null ||
    { echo "SKIP: cannot make a private mount namespace (needs root)"; exit 77; }
ls "$debs"/wardctl_*.deb >/dev/null 2>&1 || { echo "SKIP: no packages in $debs (package.debs did not build them)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
out=$(lintian --fail-on error,warning "$debs/wardctl_${version}_amd64.changes" 2>&1) ||
    fail "lintian:"$'\n'"$out"
grep -E '^[EW]:' <<<"$out" && fail "lintian reports errors or warnings"

tool=$debs/wardctl_${version}_amd64.deb sim=$debs/wardctl-simulator_${version}_amd64.deb
kernel=$debs/wardctl-kernel-facility_${version}_amd64.deb
for deb in "$sim" "$kernel"; do
    [[ $(dpkg-deb -f "$deb" Provides) == ward-facility && $(dpkg-deb -f "$deb" Conflicts) == ward-facility ]] ||
        fail "${deb##*/} does not provide and conflict with ward-facility"
done
[[ $(dpkg-deb -f "$sim" Description) == *"for testing only"* ]] || fail "the simulator's package does not say it is for testing"
[[ $(dpkg-deb -f "$tool" Depends) != *wardctl-simulator* ]] || fail "the tool depends on the simulator"
dpkg-deb -c "$tool" | grep -q ' \./srv' && fail "the package ships files in /srv"

# The next version of both, for the upgrade: the same packages, renumbered.
mkdir "$tmp/next"
for deb in "$tool" "$sim"; do
    dir=$tmp/next/$(dpkg-deb -f "$deb" Package)
    dpkg-deb -R "$deb" "$dir"
    sed -i "s/^Version: .*/Version: $version+1/" "$dir/DEBIAN/control"
    dpkg-deb -b "$dir" "$tmp/next/$(basename "$dir")_next.deb" >/dev/null
done

sys=$tmp/sys
for d in usr etc var; do mkdir -p "$sys/$d/up" "$sys/$d/work"; done
mkdir -p "$sys/srv"
# on_system CMD...: CMD on the throwaway system, as root, the simulator's
# state in the test's directory.
on_system() {
    WARD_SIM_STATE=$tmp/sim-state unshare --mount --propagation private sh -c '
        for d in usr etc var; do
            mount -t overlay overlay -o "lowerdir=/$d,upperdir=$0/$d/up,workdir=$0/$d/work" "/$d" || exit 1
        done
        mount --bind "$0/srv" /srv && exec "$@"' "$sys" "$@"
}
check() {  # WHAT EXPECTED CMD...: CMD on the system prints EXPECTED
    local out
    out=$(on_system "${@:3}" 2>&1)
    [[ $out == "$2" ]] || fail "$1: ${*:3} printed"$'\n'"$out"
}

check install "" sh -c "dpkg -i '$tool' '$sim' >/dev/null 2>&1 || echo failed"
check "state directory" "700 root:root" stat -c '%a %U:%G' /srv/ward-container
check "version" "Version: $version" sh -c 'wardctl version | head -1'
check "libraries" "/usr/lib/wardctl/libkiln.so.1" sh -c "realpath \$(ldd /usr/sbin/wardctl | awk '\$1 == \"libkiln.so.1\" { print \$3 }')"
check "set" "" wardctl set --wardid 1000 --cpu 50
check "list" $'0\t100\t2147483648\t2147483648\t16\n1000\t50\t2147483648\t2147483648\t16' sh -c 'wardctl list | tail -n +2'
check "man page" "/usr/share/man/man8/wardctl.8.gz" man -w wardctl

check upgrade "" sh -c "dpkg -i '$tmp/next/wardctl_next.deb' '$tmp/next/wardctl-simulator_next.deb' >/dev/null 2>&1 || echo failed"
check "upgraded" "$version+1"$'\n'"$version+1" dpkg-query -W -f '${Version}\n' wardctl wardctl-simulator
check "settings kept on upgrade" $'1000\t50\t2147483648\t2147483648\t16' sh -c 'wardctl list | tail -n 1'

# A purge keeps the settings database (the administrator's data) and
# removes the lock file; with no database left it removes the directory.
check purge "" sh -c 'dpkg --purge wardctl wardctl-simulator >/dev/null 2>&1 || echo failed'
check "purged" "" sh -c 'ls /usr/sbin/wardctl /usr/lib/wardctl 2>/dev/null; dpkg-query -W wardctl 2>/dev/null'
check "data kept on purge" "limits.db limits.db.idx " sh -c 'for f in /srv/ward-container/*; do printf "%s " "${f##*/}"; done'
check "empty directory removed on purge" "gone" sh -c "rm /srv/ward-container/limits.db*; dpkg -i '$tool' >/dev/null 2>&1;
    dpkg --purge wardctl >/dev/null 2>&1; test -e /srv/ward-container || echo gone"

# The kernel facility in place of the simulator: apt, as the README installs
# it, removes the simulator for the conflict (dpkg alone refuses). Its
# files lie where PAM, pam-auth-update and systemd look; the boot unit is
# enabled but not started, and the PAM profile is off until turned on.
# Only `wardctl version` runs against it: it opens no control group.
check "kernel facility" "" sh -c "dpkg -i '$tool' '$sim' >/dev/null 2>&1 && cd / && apt-get install -y '$kernel' >/dev/null 2>&1 || echo failed"
check "simulator swapped out" "" sh -c 'dpkg-query -W -f "\${Status}\n" wardctl-simulator 2>/dev/null | grep " installed"'
check "kernel facility files" "wardctl-kernel-facility: /usr/lib/wardctl/libkiln.so.1" sh -c "ls /lib/x86_64-linux-gnu/security/pam_ward.so /lib/systemd/system/wardctl-apply.service /usr/share/pam-configs/ward >/dev/null &&
    ls /usr/sbin/wardctl-placer /lib/systemd/system/wardctl-placer.service >/dev/null &&
    test -L /etc/systemd/system/multi-user.target.wants/wardctl-apply.service &&
    test -L /etc/systemd/system/multi-user.target.wants/wardctl-placer.service &&
    ! grep -q pam_ward /etc/pam.d/common-session &&
    dpkg -S \$(realpath \$(ldd /usr/sbin/wardctl | awk '\$1 == \"libkiln.so.1\" { print \$3 }'))"
check "version against the kernel facility" "Version: $version" sh -c 'wardctl version | head -1'
# Turned on, the profile puts the module in the session stack; the purge takes
# it out again (a stack naming a missing required module refuses logins).
check "PAM profile on" "1" sh -c 'pam-auth-update --enable ward && grep -c pam_ward.so /etc/pam.d/common-session'
check "kernel facility purged" "0" sh -c 'dpkg --purge wardctl-kernel-facility wardctl >/dev/null 2>&1 || echo failed
    grep -c pam_ward /etc/pam.d/common-session; ls /usr/lib/wardctl /usr/lib/x86_64-linux-gnu/security/pam_ward.so /etc/systemd/system/multi-user.target.wants/wardctl-apply.service 2>/dev/null'
[[ $status == 0 ]] && echo "Debian packages $version: lintian clean; installed, run, upgraded and purged; facilities swapped"
exit $status
