# SPDX-License-Identifier: MIT
# Sourced by the sysd_*_test.sh scripts, with WARDCTL KERNEL_LIB_DIR UID...
# as their arguments: skips where systemd does not run the host, makes the
# state directory and users wUID, and gives fail (noted, the run goes on;
# $status is the exit status) and W (the wardctl under test).
set -u
wardctl=$1 libs=$2
shift 2
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
etc=/etc/systemd/system
[ -d /run/systemd/system ] || { echo "SKIPPED: systemd does not run this host"; exit 77; }
install -d -m 0700 /srv/ward-container
for u in "$@"; do
  useradd -u "$u" -m "w$u" || exit 1
done
