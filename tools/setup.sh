#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a fresh Debian machine for wardctl and builds it.
#   tools/setup.sh run [ARGS...]  build, create the state directory, run wardctl ARGS (default: list)
#   tools/setup.sh test           build with warnings as errors and run every test, then
#                                 the unit and end-to-end tests once more under the address
#                                 and undefined-behaviour sanitizers
#   tools/setup.sh fuzz [SECONDS] [TARGET...]
#                                 build the libFuzzer targets and run each for SECONDS
#                                 (default 600), two at a time, corpora in build-fuzz/corpus
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-run}
[ $# -gt 0 ] && shift

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libutf8proc-dev nlohmann-json3-dev util-linux groff-base man-db dpkg-dev file
          bash-completion ansible-core libpam0g-dev pamtester cgroup-tools
          python3-voluptuous python3-pycodestyle yamllint debhelper lintian
          mmdebstrap uidmap qemu-system-x86 qemu-utils seabios e2fsprogs libsystemd-dev
          tmux)  # tmux: the test of wardctl-top's live view
# Installed without what they recommend: ansible-core alone runs the tests; the
# collections package it recommends is a quarter of a gigabyte. The checkers
# of the collection's sanity test and the package tools need nothing more. The
# test VM's emulator needs of what it recommends only the firmware (seabios).
lean=(ansible-core python3-voluptuous python3-pycodestyle yamllint debhelper lintian
      mmdebstrap qemu-system-x86)
# The fuzz targets need a clang that compiles g++ 12's C++23 library.
if [ "$mode" = fuzz ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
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
    (cd "$top/build" && ctest --output-on-failure -j"$(nproc)")
    # Memory errors and undefined behaviour that pass unnoticed in a normal
    # build: the same unit and end-to-end tests, sanitized (the documentation
    # and Ansible tests, which only drive the binary from outside, left out).
    # -O1 and line tables only: half the compile time, stack traces still name lines.
    cmake -S "$top" -B "$top/build-san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARD_WERROR=ON \
          -DWARD_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    cmake --build "$top/build-san" -j"$(nproc)"
    cd "$top/build-san"
    exec ctest --output-on-failure -j"$(nproc)" -E '^(docs|ansible|layering)[.]'
    ;;
  fuzz)
    seconds=${1:-600}
    [ $# -gt 0 ] && shift
    targets=("$@")
    [ ${#targets[@]} -gt 0 ] || targets=(record_decoder index_replay command_line import_reader)
    cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARD_FUZZ=ON \
          -DWARD_TESTS=OFF -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
    cmake --build "$top/build-fuzz" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
    run_fuzz() {
      local corpus="$top/build-fuzz/corpus/$1"
      mkdir -p "$corpus"
      "$top/build-fuzz/tests/fuzz/fuzz_$1" -max_total_time="$seconds" -print_final_stats=1 \
        "$corpus" "$top/tests/fuzz/seeds/$1" > "$top/build-fuzz/fuzz_$1.log" 2>&1
    }
    status=0
    for ((i = 0; i < ${#targets[@]}; i += 2)); do
      pids=()
      for t in "${targets[@]:i:2}"; do
        run_fuzz "$t" & pids+=($!)
      done
      for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    done
    for t in "${targets[@]}"; do
      echo "fuzz_$t: $(grep -E 'stat::number_of_executed_units' "$top/build-fuzz/fuzz_$t.log" || echo 'failed, see build-fuzz/fuzz_'"$t"'.log')"
    done
    exit $status
    ;;
  *)
    echo "usage: tools/setup.sh run [ARGS...] | tools/setup.sh test | tools/setup.sh fuzz [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac
