#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the preflight costs: each vendor file that has a model of its device, compiled by
# the build's svf2qxb, played over remote_bitbang to qxbsim serving that model (a Unix
# socket; a fresh server for every run, since the model's storage registers keep what a run
# wrote) with and without --no-preflight, and the preflight alone: a dry run of the file,
# which is the same play on the same board (its process start included, so a little more).
# Its time is shown as a share of the run over rbb without it and of the time the dry run
# gives for the board (virtual time, 100 ns a register access). Each time the best of
# QXB_PREFLIGHT_RUNS runs (3).
# Usage: bench/preflight_cost.sh [BUILD_DIR]   (the vendor files: QXB_SVF_CORPUS, default
# shared/svf beside the project's folder)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbsim svf2qxb
corpus=${QXB_SVF_CORPUS:-$root/../shared/svf}
runs=${QXB_PREFLIGHT_RUNS:-3}
[[ -d $corpus ]] || { echo "preflight_cost.sh: no vendor SVF files in $corpus (set QXB_SVF_CORPUS)" >&2; exit 1; }
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# seconds COMMAND...: the wall time of one run, in seconds with microseconds.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err" || true
  end=$(date +%s%N)
  printf '%d.%06d\n' $(((end - start) / 1000000000)) $(((end - start) / 1000 % 1000000))
}

# over_rbb CHAIN FILE [OPTION]: one run against a fresh server; its time, the status checked.
over_rbb() {
  local sock=$work/rbb.sock
  "$build/qxbsim" --once --chain="$1" --listen="unix:$sock" >"$work/listening" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/listening" 2>/dev/null && break; sleep 0.05; done
  local t
  t=$(seconds "$build/qxb" --port="rbb:unix:$sock" ${3:+"$3"} "$2")
  wait "$server" || true
  server=
  grep -q 'PASS!' "$work/out" || { echo "preflight_cost.sh: $2 did not pass over rbb:" >&2; cat "$work/out" "$work/err" >&2; exit 1; }
  echo "$t"
}

best() { sort -n | head -1; }

printf '%-24s %9s %11s %11s %10s %8s %12s %8s\n' file "TCK" "rbb, none" "rbb, with" preflight share "board (est.)" share
while read -r name chain; do
  "$build/svf2qxb" "$corpus/$name.svf" -o "$work/$name.qxb" >/dev/null 2>&1
  file=$work/$name.qxb
  chain=$root/tests/svf/chains/$chain
  without=$(for _ in $(seq "$runs"); do over_rbb "$chain" "$file" --no-preflight; done | best)
  with=$(for _ in $(seq "$runs"); do over_rbb "$chain" "$file"; done | best)
  alone=$(for _ in $(seq "$runs"); do seconds "$build/qxb" --dry-run "$file"; done | best)
  "$build/qxb" --dry-run "$file" >"$work/dry"
  pulses=$(sed -n 's/^  TCK: *\([0-9]*\) pulses.*/\1/p' "$work/dry")
  board=$(sed -n 's/^  time: *\([0-9.]*\) s (virtual).*/\1/p' "$work/dry")
  awk -v n="$name" -v p="$pulses" -v a="$without" -v b="$with" -v d="$alone" -v e="$board" 'BEGIN {
    printf "%-24s %9d %10.3fs %10.3fs %9.3fs %7.1f%% %11.3fs %7.1f%%\n", n, p, a, b, d, 100 * d / a, e, 100 * d / e
  }'
done <<'FILES'
mrjimenez_idcode xc2c64a.json
libxsvf_prep_erasecpld xc2c256.json
hackrf_default xc2c64a_programmed.json
gw_update_epm240 epm240.json
pistorm_bitstream epm570.json
FILES
