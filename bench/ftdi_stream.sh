#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The FTDI port's command stream over the model of the MPSSE engine, on the workloads of
# workloads.sh (full size: 1,000,000 sent and compared bits, 10,000 SIR/SDR pairs) and the
# vendor bitstream with its verify; then the host's instructions per shifted bit (callgrind,
# the model's own cost taken out).
# Usage: bench/ftdi_stream.sh [BUILD_DIR] [SVF_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
svf_dir=${2:-$root/../shared/svf}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" 1
for name in empty send compare pairs; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
files=("$work/empty.qxb" "$work/send.qxb" "$work/compare.qxb" "$work/pairs.qxb")
if [[ -f $svf_dir/pistorm_bitstream.svf ]]; then
  "$build/svf2qxb" "$svf_dir/pistorm_bitstream.svf" -o "$work/pistorm_bitstream.qxb" --quiet
  files+=("$work/pistorm_bitstream.qxb=$root/tests/svf/chains/epm570.json")
fi
"$build/bench/qxb_ftdi_stream" "${files[@]}"

# Instructions per shifted bit on the host (the workloads at 1/20 of their size): the whole
# run less the model's inclusive cost, send and compare net of empty, per bit.
if command -v valgrind >/dev/null; then
  small=$work/small
  bash "$root/bench/workloads.sh" "$small" 20
  for name in empty send compare; do
    "$build/qxbasm" "$small/$name.qxbs" -o "$small/$name.qxb" >/dev/null
    valgrind --tool=callgrind --callgrind-out-file="$small/$name.cg" \
      "$build/bench/qxb_ftdi_stream" "$small/$name.qxb" >/dev/null 2>&1
    total=$(callgrind_annotate "$small/$name.cg" 2>/dev/null |
      awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}' || true)
    model=$(callgrind_annotate --inclusive=yes "$small/$name.cg" 2>/dev/null |
      awk '/MpsseModel::take\(/ && !done {gsub(",", "", $1); print $1; done = 1}' || true)
    echo "$name ${total:-0} ${model:-0}"
  done >"$small/counts"
  awk 'NR == FNR { bits[$1] = $2; next }
       { host[$1] = $2 - $3 }
       END { for (n in bits) if (n in host && n != "pairs")
               printf "host instructions per bit, %s: %.1f\n", n, (host[n] - host["empty"]) / bits[n] }' \
    "$small/bits" "$small/counts"
fi
