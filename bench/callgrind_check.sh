#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regression check of the player's speed: the instructions callgrind counts for a short
# run (the compare and pairs workloads of bench/workloads.sh at 1/20 of their size, in one
# run of qxb) must stay within 10 % of the figure recorded for the build's compiler and
# build type in bench/callgrind_figures.txt. Counts repeat to 0.1 %, so a larger change
# is the code's.
#
#   callgrind_check.sh BUILD_DIR KEY             check (ctest runs this)
#   callgrind_check.sh --record BUILD_DIR KEY    measure and write the figure for KEY
#
# KEY names the compiler and build type (ctest passes it, e.g. GNU-12.2.0-RelWithDebInfo);
# with no figure recorded for it the check is skipped (status 77).
set -euo pipefail

record=0
if [[ ${1:-} == --record ]]; then
  record=1
  shift
fi
build=${1:?usage: callgrind_check.sh [--record] BUILD_DIR KEY}
key=${2:?usage: callgrind_check.sh [--record] BUILD_DIR KEY}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$build" && pwd)
figures=$root/bench/callgrind_figures.txt
tolerance_percent=10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/bench/workloads.sh" "$work" 20
for name in compare pairs; do
  "$build/qxbasm" "$work/$name.qxbs" -o "$work/$name.qxb" >/dev/null
done
(cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/run.cg" \
   "$build/qxb" compare.qxb pairs.qxb </dev/null >"$work/run.out" 2>"$work/run.vg") || {
  echo "callgrind_check: the run failed:"
  tail -n 5 "$work/run.out" "$work/run.vg"
  exit 1
}
grep -q 'PASS!' "$work/run.out" || { echo "callgrind_check: the run did not pass"; exit 1; }
count=$(awk '/^summary:/ { print $2 }' "$work/run.cg")
[[ $count =~ ^[0-9]+$ ]] || { echo "callgrind_check: no count in the callgrind output"; exit 1; }

if ((record)); then
  { grep -v "^$key " "$figures" 2>/dev/null || true; echo "$key $count"; } | sort >"$work/figures"
  cp "$work/figures" "$figures"
  echo "callgrind_check: recorded $key $count in $figures"
  exit 0
fi

recorded=$( { [[ -f $figures ]] && awk -v key="$key" '$1 == key { print $2 }' "$figures"; } || true)
if [[ -z $recorded ]]; then
  echo "callgrind_check: no figure recorded for $key (counted $count);"
  echo "  record one with: bash bench/callgrind_check.sh --record $build $key"
  exit 77
fi
echo "callgrind_check: $key: counted $count, recorded $recorded (tolerance $tolerance_percent %)"
if ((count * 100 > recorded * (100 + tolerance_percent) || count * 100 < recorded * (100 - tolerance_percent))); then
  echo "callgrind_check: the count is more than $tolerance_percent % off the recorded figure;"
  echo "  if the change is meant, record the new figure: bash bench/callgrind_check.sh --record $build $key"
  exit 1
fi
