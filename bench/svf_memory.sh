#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# svf2qxb's peak resident memory (/usr/bin/time -f %M) on SVF files with one long SDR,
# against the bound a quarter byte per bit of the longest scan plus 8 MiB, and on short
# files that declare long scans and runs of pulses.
#
#   bash bench/svf_memory.sh [BUILD_DIR]
#
# BUILD_DIR as for bench/callgrind.sh (default: the Release build of the README's first
# command); it is configured with -DQXB_BENCHMARKS=ON and built where it lacks
# qxb_svf_workload, which writes the files. SVF2QXB=PATH measures another svf2qxb on the
# same files. QXB_SVF_MBIT sets the length of the long SDR (default 50).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- svf2qxb bench/qxb_svf_workload
[[ -x /usr/bin/time ]] || { echo "svf_memory.sh: /usr/bin/time not found (Debian package time)" >&2; exit 1; }
svf2qxb=${SVF2QXB:-$build/svf2qxb}
mbit=${QXB_SVF_MBIT:-50}
bits=$((mbit * 1000000))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "svf2qxb: $svf2qxb ($(cache_type "$build") build in $build)"
# measure NAME FILE: prints the peak memory, the output's size and svf2qxb's status.
measure() {
  local status=0
  /usr/bin/time -f %M -o "$work/peak" "$svf2qxb" "$2" -o "$work/out.qxb" --quiet 2>"$work/err" || status=$?
  peak_kib=$(tail -n 1 "$work/peak")
  out_bytes=$(stat -c %s "$work/out.qxb" 2>/dev/null || echo -)
  [[ $status == 0 ]] || out_bytes="status $status: $(sed -E 's/^(svf2qxb: )?[^ ]*: //' "$work/err" | head -c 60)"
  rm -f "$work/out.qxb"
}

mib() { awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'; }
printf 'STATE IDLE;\n' >"$work/none.svf"
measure none "$work/none.svf"
none_kib=$peak_kib
bound_kib=$((bits / 4 / 1024 + 8 * 1024))
printf '\na run with no scan: %s MiB\n' "$(mib "$none_kib")"
printf 'one SDR of %s Mbit; the bound, a quarter byte per bit + 8 MiB: %s MiB\n' "$mbit" "$(mib "$bound_kib")"
printf '%-9s %-34s %9s %16s %7s\n' shape "values written out" "peak MiB" "over no scan MiB" "within"
for shape in send compare verify masked; do
  case $shape in
    send) what="TDI";;
    compare) what="TDI, TDO";;
    verify) what="TDI 0s, SMASK 1s, TDO, MASK 1s";;
    masked) what="TDI, TDO, MASK";;
  esac
  "$build/bench/qxb_svf_workload" "$shape" "$bits" >"$work/$shape.svf"
  measure "$shape" "$work/$shape.svf"
  rm -f "$work/$shape.svf"
  within=yes
  ((peak_kib <= bound_kib)) || within=no
  printf '%-9s %-34s %9s %16s %7s\n' "$shape" "$what" "$(mib "$peak_kib")" "$(mib $((peak_kib - none_kib)))" "$within"
done

printf '\nshort files that declare much\n'
printf '%-72s %9s %s\n' file "peak MiB" "output bytes"
while IFS= read -r svf; do
  printf '%s\n' "$svf" >"$work/short.svf"
  measure short "$work/short.svf"
  printf '%-72s %9s %s\n' "$svf" "$(mib "$peak_kib")" "$out_bytes"
done <<'FILES'
SDR 4294967295 TDI (0);
SDR 4294967295 TDI (0) TDO (0) MASK (0) SMASK (0);
HDR 4294967295 TDI (0); TDR 4294967295 TDI (1); SDR 4294967295 TDI (0);
HIR 4294967295 TDI (0); SIR 8 TDI (1);
RUNTEST RESET 1000000000 TCK;
RUNTEST RESET 4294967295 TCK;
RUNTEST 4294967295 TCK;
FILES
