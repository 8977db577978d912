#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection in ansible/ passes the sanity tests of ansible-test that run
# offline: ansible-test sanity itself for every test that needs nothing
# downloaded, then validate-modules, pep8 and yamllint, which ansible-test
# would run in virtual environments filled from the network, run here with
# ansible-test's own programs and settings on the Python that runs Ansible
# (Debian's python3-voluptuous, python3-pycodestyle and yamllint). The ignore
# file tests/sanity/ignore-2.14.txt holds for both.
#   sanity_test.sh SOURCE_DIR
set -u
command -v ansible-test >/dev/null ||
    { echo "SKIP: ansible-test is not installed (Debian package ansible-core)"; exit 77; }
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-test)")
sanity=$("$python" -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity
for module in voluptuous pycodestyle yamllint; do
    "$python" -c "import $module" 2>/dev/null ||
        { echo "SKIP: $python lacks $module (Debian packages python3-voluptuous, python3-pycodestyle, yamllint)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp ANSIBLE_COLLECTIONS_PATH=$tmp
collection=$tmp/ansible_collections/ward/wardctl
mkdir -p "$(dirname "$collection")"
cp -r "$1/ansible" "$collection"
cd "$collection" || exit 1
ignore=tests/sanity/ignore-2.14.txt
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The tests that need a download, left to the direct runs below or, for
# import, runtime-metadata and ansible-doc, to the playbook and doc tests.
online=(ansible-doc changelog import pep8 pylint pslint runtime-metadata validate-modules yamllint)
skips=()
for test in "${online[@]}"; do skips+=(--skip-test "$test"); done
out=$(ansible-test sanity --python "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
      "${skips[@]}" --color no 2>&1) || fail "ansible-test sanity:"$'\n'"$out"

modules=(plugins/modules/*.py)
# --arg: validate-modules' option (given by its unique prefix) that also loads
# each module and checks its argument declarations against its documentation.
out=$("$python" "$sanity/validate-modules/validate.py" --format json --arg \
      --collection ansible_collections/ward/wardctl --collection-version \
      "$(sed -n 's/^version: *//p' galaxy.yml)" "${modules[@]}" 2>&1)
# Every error but those the ignore file names.
left=$("$python" - "$ignore" "$out" <<'PY'
import json, sys
ignored = set()
for line in open(sys.argv[1]):
    path, test = line.split('#')[0].split()
    ignored.add((path, test.split(':', 1)[1]))
try:
    report = json.loads(sys.argv[2])
except ValueError:
    print(sys.argv[2])
    sys.exit()
for path, found in sorted(report.items()):
    for error in found['errors']:
        if (path, error['code']) not in ignored:
            print('%s: %s: %s' % (path, error['code'], error['msg']))
PY
)
[[ -z $left ]] || fail "validate-modules:"$'\n'"$left"

out=$("$python" -m pycodestyle --max-line-length 160 --config /dev/null \
      --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" plugins 2>&1) || fail "pep8:"$'\n'"$out"
out=$(find . -name '*.yml' -o -name '*.py' -path './plugins/*' | sed 's|^\./||' |
      "$python" "$sanity/yamllint/yamllinter.py" 2>&1)
"$python" -c 'import json, sys; sys.exit(bool(json.loads(sys.argv[1])["messages"]))' "$out" 2>/dev/null ||
    fail "yamllint:"$'\n'"$out"
[[ $status == 0 ]] && echo "sanity: ansible-test sanity, validate-modules (${#modules[@]} modules), pep8 and yamllint pass"
exit $status
