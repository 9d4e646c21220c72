#!/usr/bin/env bash
# corvane-report over 1,000 generated host documents x 13 checks, to its
# terminal view and to -f json, against `jq -s . FILES >/dev/null` merely
# parsing the same files, in the same run; and its peak RSS.
#   bench/report.sh [BINARY] [RUNS]
# BINARY defaults to the static release build (build/release/corvane-report).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=${1:-$top/build/release/corvane-report}
runs=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fleet"
python3 "$top/bench/report_fleet.py" "$work/fleet" 1000
files=("$work/fleet"/*.json)

# Median wall time in ms of a command, over $runs runs after one warm-up;
# the three commands alternate run by run so that load falls on all alike.
declare -A times
run_one() { # name command...
  local name=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  times[$name]+="$(( (t1 - t0) / 1000 )) "
}
"$bin" "$work/fleet" >/dev/null; "$bin" -f json "$work/fleet" >/dev/null; jq -s . "${files[@]}" >/dev/null
for ((i = 0; i < runs; i++)); do
  run_one terminal "$bin" "$work/fleet"
  run_one json "$bin" -f json "$work/fleet"
  run_one jq jq -s . "${files[@]}"
done
jq_us=$(echo "${times[jq]}" | median)
term_us=$(echo "${times[terminal]}" | median)
json_us=$(echo "${times[json]}" | median)
rss_term=$(python3 "$top/bench/peak_rss.py" "$bin" "$work/fleet")
rss_json=$(python3 "$top/bench/peak_rss.py" "$bin" -f json "$work/fleet")
rss_jq=$(python3 "$top/bench/peak_rss.py" jq -s . "${files[@]}")
echo "inputs: 1000 documents x 13 checks, $(du -sh "$work/fleet" | cut -f1); $runs runs each, medians"
echo "| command | median | / jq -s . | peak RSS |"
echo "|---|---|---|---|"
echo "| jq -s . FILES | $((jq_us / 1000)) ms | 1.00x | $(mib "$rss_jq") MiB |"
echo "| corvane-report DIR (terminal view) | $((term_us / 1000)) ms | $(ratio "$term_us" "$jq_us")x | $(mib "$rss_term") MiB |"
echo "| corvane-report -f json DIR | $((json_us / 1000)) ms | $(ratio "$json_us" "$jq_us")x | $(mib "$rss_json") MiB |"

# A history of 100 earlier runs x 1,000 hosts beside the current run: the
# current run with --history against `jq -s .` over the same bytes (every
# run's files), and its peak RSS against the single-run view's. Runs are read
# one after another, so memory should follow the view, not the history.
history_runs=${CORVANE_BENCH_HISTORY_RUNS:-100}
hist_runs=${CORVANE_BENCH_HISTORY_REPEAT:-3}
mkdir "$work/history"
python3 "$top/bench/report_fleet.py" --history "$work/history" "$history_runs" 1000
# The same bytes in one file: 100,000 file names are more than one argument list holds.
find "$work/history" "$work/fleet" -name '*.json' -print0 | sort -z | xargs -0 cat >"$work/all.json"
"$bin" -f json --history "$work/history" "$work/fleet" >/dev/null
for ((i = 0; i < hist_runs; i++)); do
  run_one h_json "$bin" -f json --history "$work/history" "$work/fleet"
  run_one h_terminal "$bin" --history "$work/history" "$work/fleet"
  run_one h_jq jq -s . "$work/all.json"
done
hjq_us=$(echo "${times[h_jq]}" | median)
hjson_us=$(echo "${times[h_json]}" | median)
hterm_us=$(echo "${times[h_terminal]}" | median)
rss_hist_json=$(python3 "$top/bench/peak_rss.py" "$bin" -f json --history "$work/history" "$work/fleet")
rss_hist_term=$(python3 "$top/bench/peak_rss.py" "$bin" --history "$work/history" "$work/fleet")
echo
echo "history: $history_runs earlier runs x 1000 documents and the current run, $(du -sh "$work/history" | cut -f1) + $(du -sh "$work/fleet" | cut -f1); $hist_runs runs each, medians"
echo "| command | median | / jq -s . (target <= 2x) | peak RSS | / the same view without history (target <= 1.5x) |"
echo "|---|---|---|---|---|"
echo "| jq -s . (all the files, concatenated) | $((hjq_us / 1000)) ms | 1.00x | | |"
echo "| corvane-report -f json --history HIST DIR | $((hjson_us / 1000)) ms | $(ratio "$hjson_us" "$hjq_us")x | $(mib "$rss_hist_json") MiB | $(ratio "$rss_hist_json" "$rss_json")x |"
echo "| corvane-report --history HIST DIR (terminal view) | $((hterm_us / 1000)) ms | $(ratio "$hterm_us" "$hjq_us")x | $(mib "$rss_hist_term") MiB | $(ratio "$rss_hist_term" "$rss_term")x |"
