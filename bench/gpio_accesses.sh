#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Register accesses per shifted bit of the three workloads of workloads.sh, from --stats,
# with the driver's read-modify-write (--gpio=rmw) and with the output register shadowed
# (--gpio=shadow), each net of empty.qxbs and divided by the workload's shifted bits. The
# counts are exact: the virtual board counts every access the port makes.
# Usage: bench/gpio_accesses.sh [BUILD_DIR]   (default: the Release build the other
# benchmarks take; QXB_BENCH_SCALE divides the sizes)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbasm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" "${QXB_BENCH_SCALE:-1}"

# accesses MODE NAME: the register accesses of one run.
accesses() {
  "$build/qxb" --gpio="$1" --stats "$work/$2.qxb" | sed -n 's/^Stats: [0-9]* TCK pulses, \([0-9]*\) register accesses.*/\1/p'
}

for name in empty send compare pairs; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
echo "build: $build; register accesses per shifted bit"
printf '%-9s %10s %8s %8s\n' workload bits rmw shadow
while read -r name bits; do
  line=$(printf '%-9s %10d' "$name" "$bits")
  for mode in rmw shadow; do
    line+=$(awk -v a="$(accesses "$mode" "$name")" -v e="$(accesses "$mode" empty)" -v b="$bits" \
      'BEGIN { printf " %8.4f", (a - e) / b }')
  done
  echo "$line"
done <"$work/bits"
