#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How well --progress foretells the time left over remote_bitbang: qxb plays a file that
# first only sends and then compares every bit (and one in the other order) against qxbsim
# with --progress=always, and the time left that the line shows at 10, 50 and 90 % of the
# file's real time is set against the real time left then (the line's own clock: its last
# draw, at ENDFILE, ends the file).
# Usage: bench/progress_accuracy.sh [BUILD_DIR]   (default: the Release build the other
# benchmarks take); QXB_BENCH_SCALE divides the file's sizes (default 1: some 40 M pulses and
# 60,000 compared bits, 3 to 9 s a file against qxbsim on a Unix socket).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbsim qxbasm
work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scale=${QXB_BENCH_SCALE:-1}
bits=1000
sends=$((40000 / scale))
compares=$((60 / scale))
((sends > 0 && compares > 0)) || { echo "progress_accuracy: QXB_BENCH_SCALE is too large" >&2; exit 2; }
digits() { head -c "$1" /dev/zero | tr '\0' "$2"; }
# BYPASS delays TDI by one bit: 0x5..5 comes back as 0xA..A.
tdi=0x$(digits $((bits / 4)) 5)
tdo=0x$(digits $((bits / 4)) A)
send() { local i; for ((i = 0; i < sends; i++)); do echo "SDR $bits TDI $tdi"; done; }
compare() { local i; for ((i = 0; i < compares; i++)); do echo "SDR $bits TDI $tdi TDO $tdo"; done; }
workload() {
  printf 'crc auto\nversion "____12.1"\nUNCOMPRESSED\nENDIR IDLE\nENDDR IDLE\nMAXSIZE %d\nSIR 8 TDI 0xFF\n' "$bits"
  local part
  for part in "$@"; do "$part"; done
  echo ENDFILE
}
workload send compare >"$work/send_compare.qxbs"
workload compare send >"$work/compare_send.qxbs"

"$build/qxbsim" --listen="unix:$work/sim.sock" >"$work/sim.out" 2>&1 &
server=$!
for ((i = 0; i < 100; i++)); do
  grep -q '^listening' "$work/sim.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^listening' "$work/sim.out" || { echo "progress_accuracy: qxbsim did not start" >&2; exit 1; }

for name in send_compare compare_send; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
  (cd "$work" && "$build/qxb" --port="rbb:unix:$work/sim.sock" --progress=always "$name.qxb" \
     >"$work/$name.out" 2>"$work/$name.progress")
  grep -q 'PASS!' "$work/$name.out" || { echo "progress_accuracy: $name did not pass" >&2; exit 1; }
  # One draw a line: "FILE: P% of N TCK and W s of waits, K TCK, E s, L s left".
  tr '\r' '\n' <"$work/$name.progress" | sed 's/\x1b\[K//g' | grep ' left$' |
    awk -v name="$name" '
      { n = split($0, part, ", "); elapsed[NR] = part[n - 1] + 0; left[NR] = part[n]; sub(/ left$/, "", left[NR]) }
      END {
        total = elapsed[NR]
        printf "%s.qxb: %.1f s over rbb, %d draws\n", name, total, NR
        split("10 50 90", share, " ")
        for (s = 1; s <= 3; s++) {
          for (k = 1; k < NR && elapsed[k] < total * share[s] / 100; k++) {}
          printf "  at %2d %% (%4.1f s): shown %9s left, real %4.1f s left\n", share[s], elapsed[k], left[k], total - elapsed[k]
        }
      }'
done
