#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top on the control-group back end with cgroup v2, below a tree
# systemd delegated (set up as the README tells, with its tree service):
# the kernel test of this machine's v1 groups, run there.
#   top_v2_test.sh WARDCTL KERNEL_LIB_DIR PROBE WARDCTL_TOP SOURCE_DIR
set -u
wardctl=$1 libs=$2 probe=$3 top=$4 src=$5
[ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] || { echo "SKIPPED: /sys/fs/cgroup is not cgroup v2"; exit 77; }
tree=system.slice/wardctl-tree.service
sed -n '/^ *\[Unit\]$/,/^ *WantedBy=/s/^ *//p' "$src/README.md" > /etc/systemd/system/wardctl-tree.service
systemctl daemon-reload
systemctl start wardctl-tree.service || { echo "FAIL: starting wardctl-tree.service"; exit 1; }
install -d -m 0755 /etc/wardctl
echo "$tree" > /etc/wardctl/kernel-tree
chmod 0644 /etc/wardctl/kernel-tree
WARD_TOP_TREE=$tree exec bash "$src/tests/kernel/top_test.sh" "$wardctl" "$libs" "$probe" "$top"
