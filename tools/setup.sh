#!/usr/bin/env bash
# Sets up a fresh Debian machine for wardctl and builds it.
#   tools/setup.sh run [ARGS...]  build, create the state directory, run wardctl ARGS (default: list)
#   tools/setup.sh test           build with warnings as errors and run every test
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-run}
[ $# -gt 0 ] && shift

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libutf8proc-dev nlohmann-json3-dev util-linux groff-base man-db dpkg-dev file
          bash-completion ansible-core)
# Installed without what they recommend: ansible-core alone runs the tests; the
# collections package it recommends is a quarter of a gigabyte.
lean=(ansible-core)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  full=() bare=()
  for p in "${missing[@]}"; do
    if [[ " ${lean[*]} " == *" $p "* ]]; then bare+=("$p"); else full+=("$p"); fi
  done
  export DEBIAN_FRONTEND=noninteractive
  [ ${#full[@]} -eq 0 ] || $sudo_cmd apt-get install -y -qq "${full[@]}"
  [ ${#bare[@]} -eq 0 ] || $sudo_cmd apt-get install -y -qq --no-install-recommends "${bare[@]}"
fi

case "$mode" in
  run)
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build" -j"$(nproc)" --target wardctl >/dev/null
    # Owned by root and closed to everyone else: the tool refuses a state
    # directory that others may write.
    [ -d /srv/ward-container ] || install -d -m 0700 /srv/ward-container
    [ $# -gt 0 ] || set -- list
    exec "$top/build/wardctl" "$@"
    ;;
  test)
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARD_WERROR=ON
    cmake --build "$top/build" -j"$(nproc)"
    cd "$top/build"
    exec ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: tools/setup.sh run [ARGS...] | tools/setup.sh test" >&2
    exit 2
    ;;
esac
