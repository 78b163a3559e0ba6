#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per shifted bit of the virtual board and of the player alone, by callgrind,
# and the peak resident memory, on the three workloads of bench/workloads.sh.
#
#   bash bench/callgrind.sh [BUILD_DIR]
#
# By default it measures a Release build, the one the README's first command makes: build/
# where that is configured as Release, else build-release/ (a build/ of another type is left alone),
# configured and built when it holds no qxb yet. A BUILD_DIR given is measured as it is.
# The figures belong to the build they are taken from; the first line of the output names
# the folder and its build type. Each figure is net of empty.qxbs, divided by the workload's shifted bits.
# "Player" is everything above the bus: the run's count less the instructions under
# in_be32/out_be32, that is the self cost of every function of the host port (the port
# with its pairs of bus functions, the emulated controller, the simulated chain and its
# helpers, in namespaces qxb::port and qxb::sim, with what is inlined into them). The seam's own
# cost, a load and an indirect call in the driver, stays with the player. Self costs are
# used because the hot calls end in tail jumps, which callgrind's inclusive figures do not
# follow well. Peak memory is the maximum resident set of a plain run (no valgrind), as
# /usr/bin/time -f %M reports it; the last line gives it for the compare workload on the
# workloads' chain file, which holds a register of 1,000,000 bits. QXB_BENCH_SEED=N measures
# the workloads with pseudo-random TDI from seed N instead (bench/workloads.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbasm
scale=${QXB_BENCH_SCALE:-1}

build_type=$(cache_type "$build")
for tool in valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "callgrind.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "callgrind.sh: /usr/bin/time not found (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" "$scale" ${QXB_BENCH_SEED:+"$QXB_BENCH_SEED"}

bus_functions='qxb::(port|sim)::'

# run NAME: sets total, bus and peak_kib for one workload.
run() {
  local name=$1
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" \
     "$build/qxb" "$name.qxb" </dev/null >"$work/$name.out" 2>"$work/$name.vg") || {
    echo "callgrind.sh: qxb $name.qxb failed:" >&2
    tail -n 5 "$work/$name.out" >&2
    exit 1
  }
  grep -q 'PASS!' "$work/$name.out" || { echo "callgrind.sh: $name.qxb did not pass" >&2; exit 1; }
  local annotated
  annotated=$(cd "$work" && callgrind_annotate --threshold=100 --auto=no "$name.cg")
  total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' <<<"$annotated")
  # Inlined code is listed under its own file; a file can be listed under two spellings
  # of its path, so entries are told apart by file name and function.
  bus=$(grep -E "^ *[0-9,]+ \([ 0-9.]+%\)  [^ ]*:$bus_functions" <<<"$annotated" | awk '
    { count = $1; gsub(",", "", count); entry = $0; sub(/^[^:]*\//, "", entry); sub(/ \[.*$/, "", entry)
      if (!(entry in seen)) { seen[entry] = 1; sum += count } }
    END { printf "%.0f\n", sum }')
  peak_kib=$(peak "$name.qxb")
}

# peak ARGS...: the maximum resident set of a plain run of qxb, in KiB.
peak() {
  (cd "$work" && /usr/bin/time -f %M "$build/qxb" "$@" 2>&1 >/dev/null) | tail -1
}

run empty
empty_total=$total
empty_bus=$bus

echo "build: $build (${build_type:-no build type})${QXB_BENCH_SEED:+, random TDI from seed $QXB_BENCH_SEED}"
printf '%-9s %10s %12s %12s %12s %10s\n' workload bits "total Ir" "board/bit" "player/bit" "peak KiB"
while read -r name bits; do
  run "$name"
  net=$((total - empty_total))
  player=$((net - (bus - empty_bus)))
  printf '%-9s %10d %12d %12.1f %12.1f %10d\n' "$name" "$bits" "$total" \
    "$(awk -v n="$net" -v b="$bits" 'BEGIN { print n / b }')" \
    "$(awk -v n="$player" -v b="$bits" 'BEGIN { print n / b }')" "$peak_kib"
done <"$work/bits"
echo "peak KiB of compare with chain.json (a 1,000,000-bit register): $(peak --chain=chain.json compare.qxb)"
