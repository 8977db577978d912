#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The include check itself: on a small tree of its own it passes what the
# layering allows and names every include it does not.
#   check_includes_test.sh CHECK_SCRIPT
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
put() { mkdir -p "$tree/$(dirname "$1")"; printf '#include "%s"\n' "${@:2}" >"$tree/$1"; }

# Allowed: down the line, beside it as stated, a folder's own headers.
put transfer/a.cpp settings/settings_db.h larder/file.h common/error.h transfer/a.h
put limits/b.cpp transfer/a.h output/listing.h facility/kiln.h
put output/c.cpp facility/records.h common/entry_fields.h
put larder/d.cpp common/error.h
if ! out=$(bash "$check" "$tree"); then
  echo "FAIL: an allowed tree was refused:"; echo "$out"; exit 1
fi

# Refused: up the line, past what a folder beside it may use, a new folder.
put settings/e.cpp transfer/a.h
put larder/f.cpp common/users.h
put output/g.cpp facility/kiln.h
put transfer/h.cpp limits/b.h
put misc/i.cpp common/error.h
expected='larder/f.cpp:1: larder may not include common/users.h: #include "common/users.h"
output/g.cpp:1: output may not include facility/kiln.h: #include "facility/kiln.h"
settings/e.cpp:1: settings may not include transfer/a.h: #include "transfer/a.h"
src/misc: a folder the layering does not know
transfer/h.cpp:1: transfer may not include limits/b.h: #include "limits/b.h"'
if out=$(bash "$check" "$tree"); then
  echo "FAIL: a tree with wrong includes passed"; exit 1
fi
if [[ $(sort <<<"$out") != "$expected" ]]; then
  echo "FAIL: the check said"; echo "$out"; echo "instead of"; echo "$expected"; exit 1
fi
echo "ok"
