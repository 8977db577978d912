#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top on the VM's systemd, through real su logins into user slices:
# a refused fork, an OOM kill, a busy loop throttled to about its 20 % of a
# core, and a user without a container listed with container 0's limits;
# then its timer writes the metrics for the node exporter, and a Prometheus
# on the VM's loopback (Debian's prometheus and prometheus-node-exporter)
# returns the OOM kill, fires the shipped rule on a second one, and promtool
# accepts the exposition and the rules.
#   top_test.sh WARDCTL KERNEL_LIB_DIR PROBE WARDCTL_TOP SOURCE_DIR
set -u
wardctl=$1 libs=$2 probe=$3 top=$4 src=$5
[ -d /run/systemd/system ] || { echo "SKIPPED: systemd does not run this host"; exit 77; }
command -v prometheus > /dev/null ||
  { echo "SKIPPED: no prometheus in this image (image.sh OUTDIR prometheus prometheus-node-exporter)"; exit 77; }
# The logins run the probe and the unit runs wardctl-top: copies that every
# user reaches, at paths without spaces.
install -m 0755 "$probe" /usr/local/bin/ward-probe && probe=/usr/local/bin/ward-probe
install -m 0755 "$top" /usr/local/sbin/wardctl-top && top=/usr/local/sbin/wardctl-top
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
as() { su - "$1" -c "$2" < /dev/null; }
slice=/sys/fs/cgroup/user.slice
textfile=/var/lib/prometheus/node-exporter
# waits up to SECONDS for a command to succeed.
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
field() {
  awk -F'\t' -v uid="$2" -v col="$3" 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
    $1 == uid { print $(at[col]) }' "$1"
}

install -d -m 0700 /srv/ward-container
for u in 3001 3002 3003 3004; do
  useradd -u $u -m "t$u" || exit 1
  # The user's manager keeps the slice, and its counters, between logins.
  loginctl enable-linger "t$u"
done
for u in 3001 3002 3003 3004; do
  within 60 test -d "$slice/user-$u.slice" || fail "no slice of t$u"
done

W set --wardid 0 --nproc 40 --pmem 512M || fail "set of container 0"
W set --wardid 3001 --nproc 5 || fail "set of 3001"
W set --wardid 3002 --pmem 64M --smem 64M || fail "set of 3002"
W set --wardid 3003 --cpu 20 || fail "set of 3003"

# The session stays: this kernel counts the refused fork in its scope.
setsid su - t3001 -c "$probe fork 10 > /tmp/forks; exec sleep 120" < /dev/null > /dev/null 2>&1 &
within 30 test -s /tmp/forks || fail "the probe of t3001 never reported"
started=$(cat /tmp/forks)
[ -n "$started" ] && [ "$started" -lt 10 ] || fail "with --nproc 5 the probe started '$started' children"
as t3002 "exec $probe touch 256" > /dev/null && fail "256 MiB under --pmem 64M --smem 64M lived"
setsid su - t3003 -c "exec $probe spin 12" < /dev/null > /dev/null 2>&1 &
spinning() { grep -qx "$(pgrep -u t3003 -f 'ward-probe spin')" $slice/user-3003.slice/*/cgroup.procs 2>/dev/null; }
within 30 spinning || fail "the busy loop of t3003 never ran in its slice"

"$top" -b -d 4 -n 1 > /tmp/top.batch || fail "wardctl-top -b failed"
cat /tmp/top.batch
refused=$(field /tmp/top.batch 3001 FORKFAILS)
[ -n "$refused" ] && [ "$refused" -ge 1 ] || fail "t3001 shows '$refused' refused forks"
kills=$(field /tmp/top.batch 3002 OOMKILLS)
[ -n "$kills" ] && [ "$kills" -ge 1 ] || fail "t3002 shows '$kills' OOM kills"
cpu=$(field /tmp/top.batch 3003 CPU%)
# The emulated guest's clock lets a throttled loop count up to about 27 %.
awk -v c="$cpu" 'BEGIN { exit !(c != "" && c != "-" && c >= 10 && c <= 35) }' ||
  fail "the busy loop under --cpu 20 shows '$cpu' % of a core"
awk -v t="$(field /tmp/top.batch 3003 THROTTLEDSEC)" 'BEGIN { exit !(t > 0) }' ||
  fail "the busy loop under --cpu 20 shows no throttled time"
[ "$(field /tmp/top.batch 3004 CONTAINER) $(field /tmp/top.batch 3004 NPROC) $(field /tmp/top.batch 3004 PMEM)" = \
  "default 40 536870912" ] || fail "the follower t3004 is not listed with container 0's limits"
[ "$(field /tmp/top.batch 3001 CONTAINER) $(field /tmp/top.batch 3001 NPROC)" = "own 5" ] ||
  fail "t3001 is not listed with its own limit"
[ "$(field /tmp/top.batch 0 USER) $(field /tmp/top.batch 0 NPROC)" = "default 40" ] ||
  fail "container 0 is not listed with its limits"

# Prometheus and its node exporter as Debian ships them, on the loopback only.
echo 'ARGS="--web.listen-address=127.0.0.1:9100 --collector.textfile.directory=/var/lib/prometheus/node-exporter"' \
  > /etc/default/prometheus-node-exporter
echo 'ARGS="--web.listen-address=127.0.0.1:9090"' > /etc/default/prometheus
cp "$src/kernel/top/wardctl-top.rules.yml" /etc/prometheus/
cat > /etc/prometheus/prometheus.yml <<'YML'
global:
  scrape_interval: 2s
  evaluation_interval: 2s
rule_files:
  - /etc/prometheus/wardctl-top.rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:9100']
YML
systemctl restart prometheus-node-exporter prometheus || fail "Prometheus did not start"
# The unit as installed, from its template, and its timer.
sed "s|@WARD_INSTALLED_TOP@|$top|" "$src/kernel/top/wardctl-top-prometheus.service.in" \
  > /etc/systemd/system/wardctl-top-prometheus.service
cp "$src/kernel/top/wardctl-top-prometheus.timer" /etc/systemd/system/
systemctl daemon-reload
systemctl start wardctl-top-prometheus.timer || fail "the timer did not start"
within 40 test -s $textfile/wardctl.prom || fail "the timer never wrote $textfile/wardctl.prom"
[ "$(ls -A $textfile | grep -c wardctl)" = 1 ] || fail "the collector's directory holds $(ls -A $textfile)"

# Listening sockets of ports 9090 and 9100 (hex 2382, 238C): 127.0.0.1 only.
listeners=$(awk '$4 == "0A" && $2 ~ /:(2382|238C)$/ { print $2 }' /proc/net/tcp /proc/net/tcp6 | sort -u)
[ "$listeners" = "$(printf '0100007F:2382\n0100007F:238C')" ] || fail "listening on: $listeners"

query() { promtool query instant http://127.0.0.1:9090 "$1" 2>&1; }
within 90 sh -c "promtool query instant http://127.0.0.1:9090 'wardctl_oom_kills_total{user=\"t3002\"}' 2>/dev/null |
  grep -q 'uid=\"3002\".* => [1-9]'" || fail "Prometheus has no OOM kill of t3002: $(query 'wardctl_oom_kills_total')"
# A kill while Prometheus watches: the shipped rule fires.
as t3002 "exec $probe touch 256" > /dev/null && fail "the second 256 MiB lived"
within 120 sh -c "promtool query instant http://127.0.0.1:9090 'ALERTS{alertname=\"WardUserOomKilled\",user=\"t3002\"}' 2>/dev/null |
  grep -q 'alertstate=\"firing\"'" || fail "the OOM rule did not fire: $(query ALERTS)"

promtool check metrics < $textfile/wardctl.prom || fail "promtool check metrics refused the exposition"
promtool check rules /etc/prometheus/wardctl-top.rules.yml || fail "promtool check rules refused the rules"

systemctl stop wardctl-top-prometheus.timer
pkill -u t3001 sleep
pkill -u t3003 -f 'ward-probe spin'
wait
exit $status
