#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The apt sources image.sh builds from: the files apt itself reads (the
# sources.list file, then the .list and .sources files of sources.list.d,
# by name), whatever their names, taken on apt configurations made up below
# a temporary directory.
#   sources_test.sh IMAGE_SH
set -u
image_sh=$1
command -v apt-config >/dev/null || { echo "SKIPPED: apt-config is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
deb='deb http://deb.example.org/debian bookworm main'
deb822=$'Types: deb\nURIs: http://deb.example.org/debian\nSuites: bookworm\nComponents: main'

# case NAME EXPECTED_STATUS FILE=CONTENT...: an apt root with those files
# (paths below etc/apt); prints what image.sh takes, relative to the root.
case_() {
  local name=$1 want_status=$2 root=$tmp/$1 out got_status
  shift 2
  mkdir -p "$root/etc/apt/sources.list.d"
  for f in "$@"; do printf '%s\n' "${f#*=}" > "$root/etc/apt/${f%%=*}"; done
  out=$(bash "$image_sh" --apt-sources "$root")
  got_status=$?
  [ "$got_status" -eq "$want_status" ] || fail "$name: status $got_status, expected $want_status"
  printf '%s\n' "$out" | sed "s|^$root/etc/apt/||"
}
expect() {  # NAME EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: took"$'\n'"$3"$'\n'"expected"$'\n'"$2"
}

expect traditional 'sources.list' "$(case_ traditional 0 "sources.list=$deb")"
expect mmdebstrap 'sources.list.d/0000debian.sources' \
  "$(case_ mmdebstrap 0 "sources.list.d/0000debian.sources=$deb822")"
expect debian 'sources.list.d/debian.sources' "$(case_ debian 0 "sources.list.d/debian.sources=$deb822")"
# Every file apt reads, in its order; none that it ignores (names it skips,
# files without an entry for packages: comments only, source entries only).
expect mixed $'sources.list\nsources.list.d/a.list\nsources.list.d/b_1.sources\nsources.list.d/z.list' \
  "$(case_ mixed 0 "sources.list=$deb" "sources.list.d/z.list=$deb" "sources.list.d/a.list=  $deb" \
       "sources.list.d/b_1.sources=${deb822/Types: deb/Types: deb-src deb}" \
       "sources.list.d/c.sources=${deb822/Types: deb/Types: deb-src}" \
       "sources.list.d/d.list=# $deb" "sources.list.d/e.list.disabled=$deb" \
       "sources.list.d/f~.list=$deb" "sources.list.d/g.sources.bak=$deb822")"
expect none '' "$(case_ none 1 "sources.list=# nothing" "sources.list.d/a.sources=${deb822/Types: deb/Types: deb-src}")"
[ "$status" -eq 0 ] && echo "PASS"
exit "$status"
