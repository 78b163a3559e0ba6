#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders every manual page in DIR with groff -ww and man --warnings; any warning fails.
set -euo pipefail
dir=$1
status=0
count=0
for page in "$dir"/*.[15]; do
  count=$((count + 1))
  out=$( { groff -ww -man -Tutf8 -z "$page"; LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
  if [[ -n $out ]]; then
    printf '%s:\n%s\n' "$page" "$out" >&2
    status=1
  fi
done
((count == 7)) || { echo "lint_man_pages: $count pages in $dir, not 7" >&2; exit 1; }
exit "$status"
