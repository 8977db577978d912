#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of the tree once for the fleet: dpkg-buildpackage
# on a copy of the tracked and new files (as the README builds them), the
# .debs put into OUTDIR. OUTDIR/tree holds the hash of the files they were
# built from; while it matches, nothing is built again.
#   debs.sh SOURCE_DIR OUTDIR [NEEDED]
# Exits 77 (skipped) with the reason where the tools are missing, or where
# the file NEEDED (what the packages are for, such as the image of the VMs
# they are installed on) does not exist.
set -uo pipefail
src=$1 out=$2
[ -z "${3:-}" ] || [ -e "$3" ] || { echo "SKIPPED: no $3, which the packages are built for"; exit 77; }
for tool in dpkg-buildpackage dh dpkg-parsechangelog; do
  command -v $tool >/dev/null ||
    { echo "SKIPPED: $tool is missing (Debian packages dpkg-dev, debhelper)"; exit 77; }
done
mkdir -p "$out" && out=$(realpath "$out") || exit 1
exec 9> "$out/lock"
flock 9

# The files, NUL-separated: those git knows of (with new ones), else every
# file but build folders.
files() {
  if git -C "$src" rev-parse 2>/dev/null; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
       xargs -0 -I{} sh -c 'test -f "{}" && printf "%s\0" "{}"')
  else
    (cd "$src" && find . \( -name 'build*' -o -name 'obj-*' -o -name .git \) -prune -o -type f -print0)
  fi
}
tree=$(files | LC_ALL=C sort -z | (cd "$src" && xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
debs=("$out/wardctl_${version}_amd64.deb" "$out/wardctl-kernel-facility_${version}_amd64.deb")
if [ "$(cat "$out/tree" 2>/dev/null)" = "$tree" ] && [ -f "${debs[0]}" ] && [ -f "${debs[1]}" ]; then
  echo "packages up to date: $out"
  exit 0
fi
rm -f "$out/tree"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ward-fleet-debs.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src"
files | (cd "$src" && tar --null -T - -cf -) | tar -xf - -C "$tmp/src" || exit 1
started=$(date +%s)
(cd "$tmp/src" && DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" dpkg-buildpackage -b -us -uc) \
  > "$tmp/build.log" 2>&1 || { tail -40 "$tmp/build.log"; echo "FAIL: dpkg-buildpackage"; exit 1; }
# Each package replaced whole (a copy, then a rename), so that a run that
# reads them meanwhile finds the old one or the new one.
for deb in "$tmp"/*.deb; do
  [[ $deb == *-dbgsym_* ]] && continue
  cp "$deb" "$out/.${deb##*/}.new" && mv "$out/.${deb##*/}.new" "$out/${deb##*/}" || exit 1
done
echo "$tree" > "$out/tree"
echo "packages built in $(( $(date +%s) - started )) s: $(cd "$out" && echo *.deb)"
