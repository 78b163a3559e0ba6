#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak resident memory (/usr/bin/time -f %M) of qxbdis and of qxb --explain on a file of
# small commands (ENDDR IDLE, two bytes each, then a compare that fails), as bytes per
# byte of file.
#
#   bash bench/listing_memory.sh [BUILD_DIR]
#
# BUILD_DIR as for bench/callgrind.sh. QXB_LISTING_MIB sets the file's size (default 16).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb qxbdis
[[ -x /usr/bin/time ]] || { echo "listing_memory.sh: /usr/bin/time not found (Debian package time)" >&2; exit 1; }
mib=${QXB_LISTING_MIB:-16}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No CRC, the set-up of examples/verify_fail.qxb, ENDDR IDLE over and over, its compare.
python3 - "$root/examples/verify_fail.qxb" "$work/small.qxb" "$mib" <<'PY'
import sys
f = open(sys.argv[1], 'rb').read()
n = int(sys.argv[3]) << 19
open(sys.argv[2], 'wb').write(f[:1] + b'\0\0' + f[3:0x10] + f[0x0E:0x10] * n + f[0x10:])
PY
size=$(stat -c %s "$work/small.qxb")
echo "file: $size bytes of small commands ($(cache_type "$build") build in $build)"
# measure NAME COMMAND...: the peak, and the peak per byte of file.
measure() {
  local name=$1
  shift
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err" || true
  local kib
  kib=$(tail -n 1 "$work/peak")
  awk -v name="$name" -v kib="$kib" -v size="$size" \
    'BEGIN { printf "%-14s %8.1f MiB peak, %5.2f bytes per byte of file\n", name, kib / 1024, kib * 1024 / size }'
}
measure qxbdis "$build/qxbdis" "$work/small.qxb"
measure "qxb --explain" "$build/qxb" --explain "$work/small.qxb"
