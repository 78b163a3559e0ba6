#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# remote_bitbang at its floor: the round trip of TCP loopback and of a Unix socket, and
# qxb's time per compared TDO bit against qxbsim over each (workload "compare" of
# workloads.sh at 1/20 of its size: 50,000 compared bits).
# Usage: bench/rbb_floor.sh [BUILD_DIR]   (default: the Release build the other benchmarks take)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbsim qxbasm bench/qxb_rbb_floor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" "${QXB_BENCH_SCALE:-20}"
for name in empty compare; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
# Client and server on one processor (QXB_FLOOR_CPUS, default the first this process may
# use; empty: wherever the scheduler puts them): across processors a round trip also pays
# two wake-ups of an idle processor, which on a virtual machine can take longer than the
# trip itself, and the echo thread and qxb do not pay them alike.
cpus=${QXB_FLOOR_CPUS-$(taskset -pc $$ 2>/dev/null | sed 's/.*: //; s/[,-].*//')}
pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")
"${pin[@]}" "$build/bench/qxb_rbb_floor" "$build/qxbsim" "$build/qxb" "$work"
