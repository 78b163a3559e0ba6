#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per served bit of qxbsim with OpenOCD 0.12 as its client, by callgrind.
# OpenOCD plays the workloads of workloads.sh written as SVF ("send": SDRs of TDI only;
# "compare": the same with TDO under a full MASK) against qxbsim over TCP; each figure is
# qxbsim's count net of a file with the header alone, divided by the shifted bits.
# Usage: bench/qxbsim_callgrind.sh [BUILD_DIR]   (default: the Release build the other benchmarks
# take; QXB_BENCH_SCALE divides the 1,000,000 bits)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxbsim
scale=${QXB_BENCH_SCALE:-5}
for tool in valgrind openocd; do
  command -v "$tool" >/dev/null || { echo "qxbsim_callgrind.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sdr_bits=50000
count=$((20 / scale)); ((count > 0)) || count=1
digits() { head -c "$1" /dev/zero | tr '\0' "$2"; }
header=$'TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSIR 8 TDI (FF);\n'
tdi=$(digits $((sdr_bits / 4)) 5) tdo=$(digits $((sdr_bits / 4)) A) mask=$(digits $((sdr_bits / 4)) F)
printf '%s' "$header" >"$work/empty.svf"
{ printf '%s' "$header"; for ((i = 0; i < count; i++)); do echo "SDR $sdr_bits TDI ($tdi);"; done; } >"$work/send.svf"
{ printf '%s' "$header"
  for ((i = 0; i < count; i++)); do echo "SDR $sdr_bits TDI ($tdi) TDO ($tdo) MASK ($mask);"; done; } >"$work/compare.svf"

# serve NAME: qxbsim's instruction count while OpenOCD plays NAME.svf.
serve() {
  local name=$1 port
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" "$build/qxbsim" --once \
    >"$work/$name.port" 2>"$work/$name.vg" &
  local server=$!
  for _ in $(seq 300); do grep -q '^listening on' "$work/$name.port" && break; sleep 0.1; done
  port=$(sed -n 's/^listening on 127.0.0.1://p' "$work/$name.port")
  [[ -n $port ]] || { echo "qxbsim_callgrind.sh: qxbsim did not start" >&2; cat "$work/$name.vg" >&2; exit 1; }
  if ! openocd -c "adapter driver remote_bitbang; remote_bitbang host 127.0.0.1; remote_bitbang port $port" \
      -c "transport select jtag; jtag newtap u1 tap -irlen 8 -expected-id 0x0c0ffee1" \
      -c "init; svf -quiet $work/$name.svf; shutdown" >"$work/$name.ocd" 2>&1; then
    echo "qxbsim_callgrind.sh: OpenOCD failed on $name.svf:" >&2
    grep -v '^SDR' "$work/$name.ocd" | tail -n 5 >&2
    exit 1
  fi
  wait "$server"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.vg"
}

empty=$(serve empty)
bits=$((count * sdr_bits))
echo "qxbsim $build, OpenOCD over TCP, $bits bits per workload; instructions per served bit:"
for name in send compare; do
  total=$(serve "$name")
  awk -v n="$name" -v t="$total" -v e="$empty" -v b="$bits" 'BEGIN { printf "  %-8s %6.1f\n", n, (t - e) / b }'
done
