#!/usr/bin/env bash
# ansible-doc renders both modules without a warning.
#   doc_test.sh SOURCE_DIR
set -u
command -v ansible-doc >/dev/null ||
    { echo "SKIP: ansible-doc is not installed (Debian package ansible-core)"; exit 77; }
# ansible-doc makes ~/.ansible/tmp: give it a home of its own.
HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
status=0
for module in wardctl_limits wardctl_policy; do
    out=$(ansible-doc -M "$1/ansible" "$module" 2>&1)
    if [[ $? != 0 || $out != "> ${module^^} "* || $out == *WARNING* || $out == *ERROR* ]]; then
        echo "FAIL: ansible-doc $module:"$'\n'"$out" >&2
        status=1
    fi
done
exit $status
