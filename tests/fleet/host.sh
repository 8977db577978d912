#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# In each VM of the fleet (run.sh --ssh-port): keeps the VM up, managed over
# ssh, until the control node says stop by writing a line into the FIFO
# /run/ward-fleet/stop (as root, over ssh); then the VM powers off. A VM that
# is pulled from under it (its qemu stopped) simply ends.
set -u
mkdir -p /run/ward-fleet
rm -f /run/ward-fleet/stop
mkfifo -m 0600 /run/ward-fleet/stop
read -r _ < /run/ward-fleet/stop
echo "stopped by the control node after $(cut -d' ' -f1 /proc/uptime) s up"
