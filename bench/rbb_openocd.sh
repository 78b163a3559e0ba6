#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# qxb and OpenOCD 0.12 side by side over remote_bitbang, against the same qxbsim, over TCP
# loopback and a Unix socket, in one run: the wall time of each client on
#   send      workload "send" of workloads.sh (1,000,000 TDI bits, no TDO), as QXB for qxb
#             and as SVF for OpenOCD;
#   compare   workload "compare" (the same bits under a full MASK);
#   pistorm   the vendor bitstream pistorm_bitstream.svf with its verify, compiled by
#             svf2qxb for qxb, against the model of its device (tests/svf/chains/epm570.json);
# and, for qxb, the socket reads of a run (recvfrom calls, counted by strace in a run of
# their own). qxb keeps the
# file's waits (svf2qxb reports them) where OpenOCD clocks RUNTEST without waiting, so qxb's
# time is also given with its waits taken off. Each figure is the best of QXB_BENCH_ROUNDS
# (default 3) runs taken in turns, each against a fresh server; the clients and the server
# run on one processor (QXB_FLOOR_CPUS as in rbb_floor.sh; empty: unpinned).
# Usage: bench/rbb_openocd.sh [BUILD_DIR]   (vendor files from QXB_SVF_CORPUS, default
# ../shared/svf beside the source tree)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbsim qxbasm svf2qxb
corpus=${QXB_SVF_CORPUS:-$root/../shared/svf}
rounds=${QXB_BENCH_ROUNDS:-3}
for tool in openocd strace; do
  command -v "$tool" >/dev/null || { echo "rbb_openocd.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -f $corpus/pistorm_bitstream.svf ]] || { echo "rbb_openocd.sh: no $corpus/pistorm_bitstream.svf" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() { [[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cpus=${QXB_FLOOR_CPUS-$(taskset -pc $$ 2>/dev/null | sed 's/.*: //; s/[,-].*//')}
pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")

bash "$root/bench/workloads.sh" "$work" 1
for name in send compare; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
sdr_bits=50000
digits() { head -c "$1" /dev/zero | tr '\0' "$2"; }
header=$'TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSIR 8 TDI (FF);\n'
tdi=$(digits $((sdr_bits / 4)) 5) tdo=$(digits $((sdr_bits / 4)) A) mask=$(digits $((sdr_bits / 4)) F)
{ printf '%s' "$header"; for ((i = 0; i < 20; i++)); do echo "SDR $sdr_bits TDI ($tdi);"; done; } >"$work/send.svf"
{
  printf '%s' "$header"
  for ((i = 0; i < 20; i++)); do echo "SDR $sdr_bits TDI ($tdi) TDO ($tdo) MASK ($mask);"; done
} >"$work/compare.svf"
cp "$corpus/pistorm_bitstream.svf" "$work/pistorm.svf"
waits=$("$build/svf2qxb" "$work/pistorm.svf" -o "$work/pistorm.qxb" 2>&1 | sed -n 's/.*waits \([0-9.e+-]*\) s.*/\1/p')
[[ -n $waits ]] || waits=0
chain_send= chain_compare=
chain_pistorm=$root/tests/svf/chains/epm570.json
tap_send="u1 tap -irlen 8 -expected-id 0x0c0ffee1"
tap_compare=$tap_send
tap_pistorm="epm570 tap -irlen 10 -expected-id 0x020a20dd"

# start_server TRANSPORT CHAIN: a fresh qxbsim for one client; sets server and address.
start_server() {
  local listen=127.0.0.1:0 args=(--once)
  [[ $1 == unix ]] && { rm -f "$work/rbb.sock"; listen=unix:$work/rbb.sock; }
  [[ -n $2 ]] && args+=(--chain="$2")
  "${pin[@]}" "$build/qxbsim" "${args[@]}" --listen="$listen" >"$work/server.out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/server.out" && break; sleep 0.05; done
  address=$(sed -n 's/^listening on //p' "$work/server.out")
  [[ -n $address ]] || { echo "rbb_openocd.sh: qxbsim did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}
stop_server() { wait "$server" 2>/dev/null || true; server=; }

now() { date +%s%N; }

# run_qxb TRANSPORT NAME [count]: seconds of one run of qxb; with `count`, under strace,
# its socket reads into reads.
run_qxb() {
  local chain_var=chain_$2 trace=()
  start_server "$1" "${!chain_var}"
  [[ -n ${3:-} ]] && trace=(strace -f -qq -c -e trace=recvfrom -o "$work/qxb.strace")
  local start end
  start=$(now)
  "${pin[@]}" "${trace[@]}" "$build/qxb" --port=rbb:"$address" "$work/$2.qxb" >"$work/qxb.out" ||
    { echo "rbb_openocd.sh: qxb did not pass $2 over $1" >&2; tail -n 3 "$work/qxb.out" >&2; exit 1; }
  end=$(now)
  stop_server
  [[ -n ${3:-} ]] && reads=$(awk '$NF == "recvfrom" { print $4 }' "$work/qxb.strace")
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# run_openocd TRANSPORT NAME: seconds of one run of OpenOCD, or "fail". OpenOCD 0.12 gives
# up where a send on its non-blocking socket would wait (errno 11 in remote_bitbang_putc),
# which a busy server can make it do over a Unix socket: such a run is tried again, up to
# five times, and noted.
run_openocd() {
  local tap_var=tap_$2 chain_var=chain_$2 host port try start end
  for try in 1 2 3 4 5; do
    start_server "$1" "${!chain_var}"
    if [[ $1 == unix ]]; then host=$work/rbb.sock port=0; else host=127.0.0.1 port=${address##*:}; fi
    start=$(now)
    if "${pin[@]}" openocd -c "adapter driver remote_bitbang; remote_bitbang host $host; remote_bitbang port $port" \
        -c "transport select jtag; jtag newtap ${!tap_var}" \
        -c "init; svf -quiet $work/$2.svf; shutdown" >"$work/ocd.out" 2>&1; then
      end=$(now)
      stop_server
      awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
      return
    fi
    stop_server
  done
  echo "rbb_openocd.sh: OpenOCD failed on $2 over $1 (CPU ${cpus:-any}) five times:" \
    "$(grep '^Error' "$work/ocd.out" | grep -v 'khz to adapter speed' | head -n 1)" >&2
  echo fail
}

# The lower of two times; "fail" only where both are.
min() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a == "fail") print b; else if (b == "fail" || a < b) print a; else print b }'; }

echo "build: $build; best of $rounds; qxb's waits on pistorm: $waits s"
printf '%-8s %-9s %-8s %10s %11s %14s %8s %10s\n' cpus transport workload "qxb (s)" "OpenOCD (s)" "qxb-waits (s)" "ratio" "qxb reads"
pinned_cpus=$cpus
for cpus in "$pinned_cpus" ""; do
  pin=()
  [[ -n $cpus ]] && pin=(taskset -c "$cpus")
  for transport in tcp unix; do
    for name in send compare pistorm; do
      best_qxb= best_ocd=
      for ((r = 0; r < rounds; r++)); do
        best_qxb=$(min "$best_qxb" "$(run_qxb "$transport" "$name")")
        best_ocd=$(min "$best_ocd" "$(run_openocd "$transport" "$name")")
      done
      run_qxb "$transport" "$name" count >/dev/null
      wait_s=0
      [[ $name == pistorm ]] && wait_s=$waits
      awk -v c="${cpus:-any}" -v t="$transport" -v n="$name" -v q="$best_qxb" -v o="$best_ocd" -v w="$wait_s" \
          -v r="$reads" 'BEGIN {
        if (o == "fail") printf "%-8s %-9s %-8s %10.3f %11s %14.3f %8s %10s\n", c, t, n, q, "fails", q - w, "-", r
        else printf "%-8s %-9s %-8s %10.3f %11.3f %14.3f %8.2f %10s\n", c, t, n, q, o, q - w, (q - w) / o, r }'
    done
  done
done
