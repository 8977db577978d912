#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ansible-doc renders both modules of the collection without a warning.
#   doc_test.sh SOURCE_DIR
set -u
command -v ansible-doc >/dev/null ||
    { echo "SKIP: ansible-doc is not installed (Debian package ansible-core)"; exit 77; }
# ansible-doc makes ~/.ansible/tmp: give it a home of its own, and the
# collection of the source tree in a collections path.
HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
mkdir -p "$HOME/ansible_collections/ward"
ln -s "$1/ansible" "$HOME/ansible_collections/ward/wardctl"
export ANSIBLE_COLLECTIONS_PATH=$HOME
status=0
for module in ward.wardctl.wardctl_limits ward.wardctl.wardctl_policy; do
    out=$(ansible-doc "$module" 2>&1)
    if [[ $? != 0 || $out != "> ${module^^} "* || $out == *WARNING* || $out == *ERROR* ]]; then
        echo "FAIL: ansible-doc $module:"$'\n'"$out" >&2
        status=1
    fi
done
exit $status
