#!/usr/bin/env bash
# remote_bitbang at its floor: the round trip of TCP loopback and of a Unix socket, and
# qxb's time per compared TDO bit against qxbsim over each (workload "compare" of
# workloads.sh at 1/20 of its size: 50,000 compared bits).
# Usage: bench/rbb_floor.sh [BUILD_DIR]   (a build configured with -DQXB_BENCHMARKS=ON)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for program in qxb qxbsim qxbasm bench/qxb_rbb_floor; do
  [[ -x $build/$program ]] || { echo "rbb_floor.sh: $build/$program not built (-DQXB_BENCHMARKS=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" "${QXB_BENCH_SCALE:-20}"
for name in empty compare; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
"$build/bench/qxb_rbb_floor" "$build/qxbsim" "$build/qxb" "$work"
