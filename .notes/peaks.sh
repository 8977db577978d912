#!/bin/sh
# peak KiB of set, apply, delete of one container on the peers state
export WARD_SIM_STATE=/tmp/wardpeers/sim/state WARD_SIM_VOLATILE=1
W=/tmp/wardpeers/build/wardctl
for c in "set --wardid 5000 --cpu 250" "apply --wardid 5001" "delete --wardid 5002" "set --wardid 7 --cpu 20"; do
  /usr/bin/time -f "%M KiB %e s $c" $W $c 2>&1 >/dev/null | tail -1
done
