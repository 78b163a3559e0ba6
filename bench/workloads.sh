#!/usr/bin/env bash
# Writes the benchmark's workloads as QXB text (.qxbs) into a folder, for one device
# whose instruction register holds BYPASS (8 bits, opcode 0xFF):
#   empty.qxbs    the header and BYPASS only: what every run costs besides its scans
#   send.qxbs     SDRs of 50,000 TDI bits, no TDO
#   compare.qxbs  the same, every bit compared under a full MASK
#   pairs.qxbs    SIR 8 then SDR 32 with TDO, repeated
#   chain.json    the built-in device with a data register of 1,000,000 bits as well,
#                 for the peak memory of a chain with a long register
# Usage: workloads.sh DIR [SCALE]; SCALE divides the sizes (1: 1,000,000 bits in the
# SDR workloads and 10,000 pairs; 20: 50,000 bits and 500 pairs).
set -euo pipefail

dir=${1:?usage: workloads.sh DIR [SCALE]}
scale=${2:-1}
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

{
  header
  for ((i = 0; i < sdr_count; i++)); do echo "SDR $sdr_bits TDI $tdi"; done
  echo ENDFILE
} >"$dir/send.qxbs"

{
  header
  for ((i = 0; i < sdr_count; i++)); do echo "SDR $sdr_bits TDI $tdi TDO $tdo MASK $mask"; done
  echo ENDFILE
} >"$dir/compare.qxbs"

{
  header
  for ((i = 0; i < pairs; i++)); do
    echo "SIR 8 TDI 0xFF"
    echo "SDR 32 TDI 0x55555555 TDO 0xAAAAAAAA"
  done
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
