#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# svf2qxb's compile of many small scans beside OpenOCD's parse and play of the same file on
# its dummy adapter, best of three runs each, and svf2qxb's instructions per input byte by
# callgrind (on a tenth of the file).
#
#   bash bench/svf_vs_openocd.sh [BUILD_DIR]
#
# BUILD_DIR as for bench/callgrind.sh. QXB_SVF_SCANS sets the scans (default 200000). The
# file without compares is the one OpenOCD plays to its end (the dummy adapter reads TDO as
# zeros); svf2qxb compiles both, with compares and without.
#
# QXB_SVF_CORPUS=DIR adds every DIR/*.svf (read there, never copied into the tree): OpenOCD
# plays a copy in the scratch folder with its TDO and MASK values taken out, which the
# dummy adapter's zeros would fail, beside svf2qxb compiling the file as it is and the copy.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- svf2qxb
for tool in openocd valgrind; do
  command -v "$tool" >/dev/null || { echo "svf_vs_openocd.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
scans=${QXB_SVF_SCANS:-200000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# workload FILE SCANS COMPARE: SDRs of 32 bits of pseudo-random digits, a RUNTEST after each.
workload() {
  awk -v scans="$2" -v compare="$3" 'BEGIN {
    srand(7); print "ENDDR IDLE;"; print "ENDIR IRPAUSE;"; print "SIR 8 TDI (10);"
    for (i = 0; i < scans; i++) {
      tdi = sprintf("%08X", int(rand() * 4294967296)); tdo = sprintf("%08X", int(rand() * 4294967296))
      if (compare) printf "SDR 32 TDI (%s) TDO (%s) MASK (FFFFFFFF);\n", tdi, tdo
      else printf "SDR 32 TDI (%s);\n", tdi
      print "RUNTEST 10 TCK;"
    }
  }' >"$1"
}

# best CMD...: the shortest wall time of three runs, in ms.
best() {
  local ms start shortest=
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "svf_vs_openocd.sh: failed: $*" >&2; exit 1; }
    ms=$((($(date +%s%N) - start) / 1000000))
    [[ -z $shortest || $ms -lt $shortest ]] && shortest=$ms
  done
  echo "$shortest"
}

per_byte() {
  local file=$1
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$build/svf2qxb" "$file" -o "$work/cg.qxb" --quiet \
    >/dev/null 2>"$work/vg"
  local refs
  refs=$(awk '/refs:/ { gsub(",", "", $NF); print $NF }' "$work/vg")
  echo $((refs / $(stat -c %s "$file")))
}

workload "$work/plain.svf" "$scans" 0
workload "$work/compare.svf" "$scans" 1
workload "$work/plain_tenth.svf" $((scans / 10)) 0
workload "$work/compare_tenth.svf" $((scans / 10)) 1

openocd_ms=$(best openocd -c "adapter driver dummy; transport select jtag; jtag newtap x tap -irlen 8; init;
  svf -quiet {$work/plain.svf}; shutdown")
echo "svf2qxb: $build/svf2qxb ($(cache_type "$build") build), $scans scans"
printf '  %-34s %6s ms\n' "OpenOCD parse and play, no compares" "$openocd_ms"
printf '  %-34s %6s ms  %4s instructions/byte\n' "svf2qxb, no compares" \
  "$(best "$build/svf2qxb" "$work/plain.svf" -o "$work/plain.qxb" --quiet)" "$(per_byte "$work/plain_tenth.svf")"
printf '  %-34s %6s ms  %4s instructions/byte\n' "svf2qxb, with compares" \
  "$(best "$build/svf2qxb" "$work/compare.svf" -o "$work/compare.qxb" --quiet)" "$(per_byte "$work/compare_tenth.svf")"

[[ -n ${QXB_SVF_CORPUS:-} ]] || exit 0
command -v perl >/dev/null || { echo "svf_vs_openocd.sh: perl not found" >&2; exit 1; }
echo "files of $QXB_SVF_CORPUS: OpenOCD on the copy without compares; svf2qxb on the file, then on the copy"
printf '  %-28s %8s %9s %9s %9s %6s\n' file bytes OpenOCD svf2qxb "(copy)" "i/byte"
for file in "$QXB_SVF_CORPUS"/*.svf; do
  name=$(basename "$file" .svf)
  copy="$work/$name.nocompare.svf"
  # A value may run over lines; SMASK stays (it is checked, never compared).
  perl -0777 -pe 's/\b(TDO|MASK)\s*\([^)]*\)//g' "$file" >"$copy"
  printf '  %-28s %8s %6s ms %6s ms %6s ms %6s\n' "$name" "$(stat -c %s "$file")" \
    "$(best openocd -c "adapter driver dummy; transport select jtag; jtag newtap x tap -irlen 8; init;
      svf -quiet {$copy}; shutdown")" \
    "$(best "$build/svf2qxb" "$file" -o "$work/$name.qxb" --quiet)" \
    "$(best "$build/svf2qxb" "$copy" -o "$work/$name.nocompare.qxb" --quiet)" "$(per_byte "$file")"
done
