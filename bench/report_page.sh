#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The size of the --report page and the time headless Chromium takes to load it, for the
# biggest vendor file (pistorm_bitstream.svf) compiled and played on its device's model
# (tests/svf/chains/epm570.json: it passes, the table of every compare), and the same file
# made to fail its last compare (the drawing of the scan and the waveform as well). Load time: navigation start to the end of
# the load event, the best of five loads, each in a fresh tab of one browser.
#
#   bash bench/report_page.sh [BUILD_DIR]
#
# BUILD_DIR as for bench/callgrind.sh. QXB_SVF_CORPUS names the folder of vendor files
# (default ../shared/svf beside the project). Needs chromium, chromium-driver and
# python3-selenium (scripts/setup.sh test).
#
# On the build machine (15 shared cores, x86-64, RelWithDebInfo), 7429 compares and 582509
# TCK pulses: the passing page 374 KiB, loaded in 500 ms (worst of five 749 ms); the page
# failing its last compare 398 KiB, 489 ms (888 ms). docs/report-files.md keeps the table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_build.sh"
bench_build "$root" ${1:+"$1"} -- qxb svf2qxb
corpus=${QXB_SVF_CORPUS:-$root/../shared/svf}
svf=$corpus/pistorm_bitstream.svf
[[ -f $svf ]] || { echo "report_page.sh: $svf not found (set QXB_SVF_CORPUS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/svf2qxb" --quiet "$svf" -o "$work/pistorm.qxb"
# The same file with the last digit of its last expected TDO turned over.
last=$(grep -n 'TDO *([0-9a-fA-F]*)' "$svf" | tail -n 1 | cut -d: -f1)
perl -pe 'if ($. == '"$last"') { s/(TDO\s*\([0-9a-fA-F]*?)([0-9a-fA-F])\)/$1 . sprintf("%X", 15 - hex($2)) . ")"/e }' \
  "$svf" >"$work/pistorm_fail.svf"
"$build/svf2qxb" --quiet "$work/pistorm_fail.svf" -o "$work/pistorm_fail.qxb"

echo "qxb: $build/qxb ($(cache_type "$build") build in $build)"
for name in pistorm pistorm_fail; do
  status=0
  start=$(date +%s%N)
  "$build/qxb" --chain="$root/tests/svf/chains/epm570.json" --report="$work/$name.html" --report="$work/$name.json" "$work/$name.qxb" >/dev/null || status=$?
  end=$(date +%s%N)
  echo "$name: status $status, run with the report $(( (end - start) / 1000000 )) ms," \
    "$(python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print(j['compares'], 'compares,', j['tck_pulses'], 'TCK pulses')" "$work/$name.json")"
done

/usr/bin/python3 - "$work" <<'PY'
import os, sys, tempfile
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

work = sys.argv[1]
options = webdriver.ChromeOptions()
for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + tempfile.mkdtemp(prefix="qxb_bench_")):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    for name in ("pistorm", "pistorm_fail"):
        page = os.path.join(work, name + ".html")
        times = []
        for _ in range(5):
            browser.get("about:blank")
            browser.get("file://" + page)
            times.append(browser.execute_script(
                "const t = performance.getEntriesByType('navigation')[0]; return t.loadEventEnd - t.startTime;"))
        print("%s.html: %.0f KiB, loaded in %.0f ms (best of 5; worst %.0f ms)"
              % (name, os.path.getsize(page) / 1024, min(times), max(times)))
finally:
    browser.quit()
PY
