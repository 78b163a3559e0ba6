#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the benchmark's workloads as QXB text (.qxbs) into a folder, for one device
# whose instruction register holds BYPASS (8 bits, opcode 0xFF):
#   empty.qxbs    the header and BYPASS only: what every run costs besides its scans
#   send.qxbs     SDRs of 50,000 TDI bits, no TDO
#   compare.qxbs  the same, every bit compared under a full MASK
#   pairs.qxbs    SIR 8 then SDR 32 with TDO, repeated
#   chain.json    the built-in device with a data register of 1,000,000 bits as well,
#                 for the peak memory of a chain with a long register
# Usage: workloads.sh DIR [SCALE [SEED]]; SCALE divides the sizes (1: 1,000,000 bits in the
# SDR workloads and 10,000 pairs; 20: 50,000 bits and 500 pairs). With a SEED (a number)
# every SDR sends its own pseudo-random TDI, the same for the same seed, and expects what
# BYPASS gives back for it; without one TDI is 0x5..5.
set -euo pipefail

dir=${1:?usage: workloads.sh DIR [SCALE [SEED]]}
scale=${2:-1}
seed=${3:-}
[[ -z $seed || $seed =~ ^[0-9]+$ ]] || { echo "workloads.sh: the seed must be a number" >&2; exit 2; }
sdr_bits=50000
sdr_count=$((20 / scale)); ((sdr_count > 0)) || sdr_count=1
pairs=$((10000 / scale))
mkdir -p "$dir"

# A hex string of N digits, all D.
digits() { head -c "$1" /dev/zero | tr '\0' "$2"; }

header() {
  cat <<HDR
crc auto
version "____12.1"
UNCOMPRESSED
ENDIR IDLE
ENDDR IDLE
MAXSIZE $sdr_bits
SIR 8 TDI 0xFF
HDR
}

# BYPASS captures 0 and delays TDI by one bit: 0x5..5 comes back as 0xA..A.
tdi=0x$(digits $((sdr_bits / 4)) 5)
tdo=0x$(digits $((sdr_bits / 4)) A)
mask=0x$(digits $((sdr_bits / 4)) F)

{ header; echo ENDFILE; } >"$dir/empty.qxbs"

# random_scans COUNT BITS FORMAT: COUNT lines of FORMAT with %s for a pseudo-random TDI of
# BITS bits (BITS a multiple of 4) and %s for what BYPASS returns for it, the TDI shifted
# one bit further (its first bit is the one BYPASS captured, 0), all as hexadecimal values.
random_scans() {
  awk -v count="$1" -v bits="$2" -v format="$3" -v seed="$seed" 'BEGIN {
    srand(seed)
    digits = bits / 4
    for (i = 0; i < count; i++) {
      for (k = 1; k <= digits; k++) tdi[k] = int(rand() * 16)
      carry = 0
      for (k = digits; k >= 1; k--) {
        d = tdi[k] * 2 + carry
        tdo[k] = d % 16
        carry = int(d / 16)
      }
      in_hex = ""; out_hex = ""
      for (k = 1; k <= digits; k++) { in_hex = in_hex sprintf("%X", tdi[k]); out_hex = out_hex sprintf("%X", tdo[k]) }
      printf format "\n", in_hex, out_hex
    }
  }'
}

{
  header
  if [[ -n $seed ]]; then
    random_scans "$sdr_count" "$sdr_bits" "SDR $sdr_bits TDI 0x%s"
  else
    for ((i = 0; i < sdr_count; i++)); do echo "SDR $sdr_bits TDI $tdi"; done
  fi
  echo ENDFILE
} >"$dir/send.qxbs"

{
  header
  if [[ -n $seed ]]; then
    random_scans "$sdr_count" "$sdr_bits" "SDR $sdr_bits TDI 0x%s TDO 0x%s MASK $mask"
  else
    for ((i = 0; i < sdr_count; i++)); do echo "SDR $sdr_bits TDI $tdi TDO $tdo MASK $mask"; done
  fi
  echo ENDFILE
} >"$dir/compare.qxbs"

{
  header
  if [[ -n $seed ]]; then
    random_scans "$pairs" 32 "SIR 8 TDI 0xFF\nSDR 32 TDI 0x%s TDO 0x%s"
  else
    for ((i = 0; i < pairs; i++)); do
      echo "SIR 8 TDI 0xFF"
      echo "SDR 32 TDI 0x55555555 TDO 0xAAAAAAAA"
    done
  fi
  echo ENDFILE
} >"$dir/pairs.qxbs"

cat >"$dir/chain.json" <<'CHAIN'
{
  "devices": [
    {
      "name": "u1",
      "ir_length": 8,
      "ir_capture": "0x01",
      "instructions": {
        "BYPASS":   {"opcode": "0xFF", "register": "BYPASS"},
        "IDCODE":   {"opcode": "0x01", "register": "IDCODE"},
        "USERCODE": {"opcode": "0x03", "register": "USERCODE"},
        "STATUS":   {"opcode": "0x04", "register": "STATUS"},
        "DATA":     {"opcode": "0x10", "register": "DATA"},
        "LONG":     {"opcode": "0x20", "register": "LONG"}
      },
      "registers": {
        "IDCODE":   {"length": 32, "capture": "0x0C0FFEE1"},
        "USERCODE": {"length": 32, "storage": true, "reset": "0xFFFFFFFF"},
        "STATUS":   {"length": 8, "sequence": ["0x01", "0x01", "0x00"]},
        "DATA":     {"length": 64, "storage": true, "reset": "0x0"},
        "LONG":     {"length": 1000000, "storage": true, "reset": "0x0"}
      }
    }
  ]
}
CHAIN

# Shifted bits of each workload, beyond those of empty.qxbs.
cat >"$dir/bits" <<BITS
send $((sdr_count * sdr_bits))
compare $((sdr_count * sdr_bits))
pairs $((pairs * 40))
BITS
