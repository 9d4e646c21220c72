#!/usr/bin/env bash
# The fleet page for 1,000 generated hosts x 13 checks: its size, and
# headless Chromium's time from start to a rendered screenshot of it against
# the same for the page of an empty fleet, in the same run.
#   bench/html_page.sh [BINARY] [RUNS]
# BINARY defaults to the static release build (build/release/corvane-report).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=${1:-$top/build/release/corvane-report}
runs=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fleet" "$work/empty"
python3 "$top/bench/report_fleet.py" "$work/fleet" 1000
"$bin" --html "$work/fleet.html" "$work/fleet" >/dev/null
"$bin" --html "$work/empty.html" "$work/empty" >/dev/null

# Wall time in ms of one screenshot run with a new profile; the two pages
# alternate run by run so that load falls on both alike.
declare -A times
shoot() { # name page
  local t0 t1
  rm -rf "$work/shot.png"
  t0=$(date +%s%N)
  "$top/scripts/screenshot" "$2" "$work/shot.png" >/dev/null
  t1=$(date +%s%N)
  times[$1]+="$(( (t1 - t0) / 1000000 )) "
}
shoot empty "$work/empty.html"
shoot fleet "$work/fleet.html"
for ((i = 0; i < runs; i++)); do
  shoot empty "$work/empty.html"
  shoot fleet "$work/fleet.html"
done
empty_ms=$(echo "${times[empty]}" | median)
fleet_ms=$(echo "${times[fleet]}" | median)
size=$(stat -c %s "$work/fleet.html")
echo "pages: 1000 hosts x 13 checks, $(awk -v b="$size" 'BEGIN {printf "%.2f", b / 1048576}') MiB ($size bytes; limit 5 MB); $runs runs each after one warm-up, medians"
echo "| page | Chromium start to screenshot | / empty page |"
echo "|---|---|---|"
echo "| empty fleet ($(stat -c %s "$work/empty.html") bytes) | $empty_ms ms | 1.00x |"
echo "| 1000 hosts x 13 checks | $fleet_ms ms | $(ratio "$fleet_ms" "$empty_ms")x |"
