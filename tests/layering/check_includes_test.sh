#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The include check itself: on a small tree of its own it passes what the
# layering allows and names every include it does not.
#   check_includes_test.sh CHECK_SCRIPT
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
# put FILE HEADER...: FILE includes each HEADER, given as written in FILE.
put() {
  mkdir -p "$tree/$(dirname "$1")"
  : >"$tree/$1"
  (($# > 1)) && printf '#include "%s"\n' "${@:2}" >"$tree/$1"
  return 0
}
# expect_refused WHAT EXPECTED [KNOWN]: the check fails on the tree, saying EXPECTED.
expect_refused() {
  local out
  if out=$(bash "$check" "$tree" "${@:3}"); then
    echo "FAIL: $1 passed"; exit 1
  fi
  if [[ $(sort <<<"$out") != "$(sort <<<"$2")" ]]; then
    echo "FAIL: on $1 the check said"; echo "$out"; echo "instead of"; echo "$2"; exit 1
  fi
}

# Allowed: down the line, beside it as stated, a folder's own headers, in
# each spelling the compiler resolves (from the include root, beside the
# including file, up through "..").
put src/transfer/a.cpp settings/settings_db.h larder/file.h common/error.h transfer/a.h
put src/limits/b.cpp transfer/a.h output/listing.h facility/kiln.h
put src/output/c.cpp facility/records.h common/entry_fields.h output/utf8.h
put src/larder/d.cpp common/error.h
put src/main.cpp cli/dispatch.h output/sink.h
put kernel/backend.h capi/abi.h
put kernel/kiln.cpp backend.h capi/abi.h
put kernel/cgroup/groups.cpp ../backend.h groups.h capi/list.h
put kernel/cgroup/groups.h ../tree.h
put kernel/systemd/bus.cpp ../backend.h bus.h
put kernel/pam/pam.cpp ../backend.h
put kernel/top/usage.cpp ../backend.h ../cgroup/groups.h ../systemd/bus.h
put sim/kiln.cpp capi/abi.h state.h
put capi/abi.h capi/list.h
for header in src/settings/settings_db.h src/larder/file.h src/common/error.h src/transfer/a.h \
  src/output/listing.h src/facility/kiln.h src/facility/records.h src/common/entry_fields.h \
  src/output/utf8.h src/cli/dispatch.h src/output/sink.h kernel/tree.h kernel/systemd/bus.h \
  sim/state.h capi/list.h; do
  put "$header"
done
if ! out=$(bash "$check" "$tree"); then
  echo "FAIL: an allowed tree was refused:"; echo "$out"; exit 1
fi

# Refused: up the line, past what a folder beside it may use, headers whose
# names hold digits, a new folder, a back end including the other, the tool
# and the facility crossing, the simulator past capi/.
put src/settings/e.cpp transfer/a.h
put src/larder/f.cpp common/users.h
put src/larder/x.cpp output/utf8.h
put src/output/g.cpp facility/kiln.h
put src/transfer/h.cpp limits/b.h cli/b64.h
put src/misc/i.cpp common/error.h
put kernel/cgroup/j.cpp ../systemd/bus.h
put kernel/backend.cpp cgroup/groups.h
put kernel/pam/k.cpp ../cgroup/groups.h
put kernel/l.cpp ../src/common/error.h
put sim/m.cpp ../kernel/backend.h
put capi/n.h ../sim/state.h
put src/facility/o.cpp capi/abi.h
expect_refused "a tree with wrong includes" \
'capi/n.h:1: capi may not include sim/state.h: #include "../sim/state.h"
kernel/backend.cpp:1: kernel may not include kernel/cgroup/groups.h: #include "cgroup/groups.h"
kernel/cgroup/j.cpp:1: kernel/cgroup may not include kernel/systemd/bus.h: #include "../systemd/bus.h"
kernel/l.cpp:1: kernel may not include src/common/error.h: #include "../src/common/error.h"
kernel/pam/k.cpp:1: kernel/pam may not include kernel/cgroup/groups.h: #include "../cgroup/groups.h"
sim/m.cpp:1: sim may not include kernel/backend.h: #include "../kernel/backend.h"
src/facility/o.cpp:1: src/facility may not include capi/abi.h: #include "capi/abi.h"
src/larder/f.cpp:1: src/larder may not include src/common/users.h: #include "common/users.h"
src/larder/x.cpp:1: src/larder may not include src/output/utf8.h: #include "output/utf8.h"
src/misc: a folder the layering does not know
src/misc/i.cpp: a file the layering does not know
src/output/g.cpp:1: src/output may not include src/facility/kiln.h: #include "facility/kiln.h"
src/settings/e.cpp:1: src/settings may not include src/transfer/a.h: #include "transfer/a.h"
src/transfer/h.cpp:1: src/transfer may not include src/limits/b.h: #include "limits/b.h"
src/transfer/h.cpp:2: src/transfer may not include src/cli/b64.h: #include "cli/b64.h"'

# A known exception lets its include pass, and fails once it no longer occurs.
rm -r "$tree"/src/{settings/e.cpp,larder/f.cpp,larder/x.cpp,output/g.cpp,transfer/h.cpp,misc} \
  "$tree"/kernel/{cgroup/j.cpp,pam/k.cpp,l.cpp} "$tree"/sim/m.cpp "$tree"/capi/n.h \
  "$tree"/src/facility/o.cpp
printf '%s\n' '# why' 'kernel/backend.cpp kernel/cgroup/groups.h  # picks a back end' >"$tree/known"
if ! out=$(bash "$check" "$tree" "$tree/known"); then
  echo "FAIL: a known exception was refused:"; echo "$out"; exit 1
fi
put kernel/backend.cpp backend.h
expect_refused "a stale exception" \
  'kernel/backend.cpp: no longer includes kernel/cgroup/groups.h: remove it from the known exceptions' \
  "$tree/known"
echo "ok"
