#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as the README builds them: dpkg-buildpackage on a copy
# of the source tree (its tracked and new files, without build folders). The
# packages, the .changes and the .buildinfo go to OUT_DIR, replacing what an
# earlier run left there, for the tests that install them (debian_test.sh and
# the VM tests); the build's log goes there too.
#   debian_build.sh SOURCE_DIR OUT_DIR
set -u
src=$1 out=$2
for tool in dpkg-buildpackage dh; do
    command -v $tool >/dev/null ||
        { echo "SKIP: $tool is missing (Debian packages dpkg-dev, debhelper)"; exit 77; }
done
# Only root installs them (in a private mount namespace or in the VM).
[ "$(id -u)" = 0 ] || { echo "SKIP: the tests that install the packages run as root"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src"
if git -C "$src" rev-parse 2>/dev/null; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"' | tar --null -T - -cf -) |
        tar -xf - -C "$tmp/src"
else
    tar -C "$src" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$tmp/src"
fi
# At most five jobs: the machines that run the suite are shared.
jobs=$(nproc)
[ "$jobs" -gt 5 ] && jobs=5
rm -rf "$out" && mkdir -p "$out" || exit 1
(cd "$tmp/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) \
    >"$out/build.log" 2>&1 || { tail -40 "$out/build.log" >&2; echo "FAIL: dpkg-buildpackage failed"; exit 1; }
mv "$tmp"/*.deb "$tmp"/*.changes "$tmp"/*.buildinfo "$out"/ || exit 1
echo "Debian packages built into $out: $(cd "$out" && echo *.deb)"
