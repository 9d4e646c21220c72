#!/usr/bin/env bash
# corvane-report at fleet scale and against inputs built to exhaust it:
#   - 10,000 hosts as one combined document (a .tsv file, as the remote audit
#     names its output) and as 10,000 files, each against
#     `jq -s .` over the same bytes (the baseline, in the same run), with peak RSS
#     against the input's size;
#   - 20,000 hosts as one combined document (about 60 MiB, near the largest input
#     read) with the view alone, `-f json`, and every output at once: time and peak RSS;
#   - adversarial inputs (a 4,000-host square matrix of unknown check ids, a
#     1 MB host name, a 1 GiB output text): status, time and peak RSS.
#   bench/report_bounds.sh [BINARY] [RUNS]
# BINARY defaults to the static release build (build/release/corvane-report).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=${1:-$top/build/release/corvane-report}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hosts=10000
mkdir "$work/files"
python3 "$top/bench/report_fleet.py" "$work/files" "$hosts"
python3 "$top/bench/report_fleet.py" --combined "$work/combined.tsv" "$hosts"
big_hosts=20000
python3 "$top/bench/report_fleet.py" --combined "$work/big.tsv" "$big_hosts"
files=("$work/files"/*.json)

python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
# Every result names a new host and a new check id: n x n cells if accepted.
res = [{"check_id": f"c{i}", "status": "FAIL", "output": "x", "suggestion": "", "timestamp": "2025-01-31T09:15:02Z",
        "origin_host": f"h{i}"} for i in range(4000)]
open(f"{work}/square.json", "w").write(json.dumps({"timestamp": "2025-01-31T09:15:02Z", "results": res}))
doc = lambda host, out: json.dumps({"timestamp": "2025-01-31T09:15:02Z", "results": [
    {"check_id": "swap-off", "status": "WARN", "output": out, "suggestion": "", "timestamp": "2025-01-31T09:15:02Z",
     "origin_host": host}]})
open(f"{work}/longname.json", "w").write(doc("h" * 1000000, "x"))
# 60 MiB of output: the largest input read, in one text.
open(f"{work}/bigtext.json", "w").write(doc("big", "o" * (60 << 20)))
EOF
# The 1 GiB output text is written as it streams, never held by this script.
python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    f.write("{\"results\": [{\"check_id\": \"swap-off\", \"status\": \"WARN\", \"output\": \"")
    block = "o" * (1 << 20)
    for _ in range(1024): f.write(block)
    f.write("\", \"suggestion\": \"\", \"origin_host\": \"huge\"}]}")
' "$work/huge.json"

declare -A times
# A timed run must have done its work: corvane-report ends 0 (1 is the
# gate, which these runs do not ask for), jq 0; anything else stops the
# benchmark, so that no failure is measured as a fast run.
run_one() { # name command...
  local name=$1; shift
  local t0 t1 status=0
  t0=$(date +%s%N)
  "$@" >/dev/null 2>"$work/run.err" || status=$?
  t1=$(date +%s%N)
  if ((status != 0)); then
    echo "report_bounds: $name failed with status $status: $(head -c 500 "$work/run.err")" >&2
    exit 1
  fi
  times[$name]+="$(( (t1 - t0) / 1000 )) "
}
for ((i = 0; i < runs; i++)); do
  run_one jq_files jq -s . "${files[@]}"
  run_one files "$bin" -f json "$work/files"
  run_one jq_combined jq -s . "$work/combined.tsv"
  run_one combined "$bin" -f json "$work/combined.tsv"
done
bytes_mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }
rss() { python3 "$top/bench/peak_rss.py" "$@" 2>/dev/null || true; }
size_files=$(cat "${files[@]}" | wc -c)
size_combined=$(wc -c <"$work/combined.tsv")
echo "inputs: $hosts documents x 13 checks; $runs runs each, alternating, medians"
echo "| input | jq -s . | corvane-report -f json | ratio | input size | peak RSS | RSS bound (4x input + 32 MiB) |"
echo "|---|---|---|---|---|---|---|"
for form in files combined; do
  jq_us=$(echo "${times[jq_$form]}" | median)
  us=$(echo "${times[$form]}" | median)
  if [ "$form" = files ]; then size=$size_files; peak=$(rss "$bin" -f json "$work/files"); else
    size=$size_combined; peak=$(rss "$bin" -f json "$work/combined.tsv"); fi
  bound=$(awk -v s="$size" 'BEGIN {printf "%.1f", 4 * s / 1048576 + 32}')
  echo "| $form | $((jq_us / 1000)) ms | $((us / 1000)) ms | $(ratio "$us" "$jq_us")x | $(bytes_mib "$size") MiB | $(mib "$peak") MiB | $bound MiB |"
done
echo
# Every output at once: the view on standard output and the JUnit, Prometheus and page files.
big=$work/big.tsv
all_outputs=(-f json --junit "$work/big.xml" --prometheus "$work/big.prom" --html "$work/big.html")
for ((i = 0; i < runs; i++)); do
  run_one big_view "$bin" "$big"
  run_one big_json "$bin" -f json "$big"
  run_one big_all "$bin" "${all_outputs[@]}" "$big"
done
size_big=$(wc -c <"$big")
bound_big=$(awk -v s="$size_big" 'BEGIN {printf "%.1f", 4 * s / 1048576 + 32}')
echo "combined document of $big_hosts hosts x 13 checks, $(bytes_mib "$size_big") MiB; $runs runs each, alternating, medians"
echo "| outputs | time | peak RSS | RSS bound (4x input + 32 MiB) |"
echo "|---|---|---|---|"
for form in view json all; do
  case $form in
    view) label="terminal view"; args=() ;;
    json) label="-f json"; args=(-f json) ;;
    all) label="-f json, --junit, --prometheus, --html"; args=("${all_outputs[@]}") ;;
  esac
  us=$(echo "${times[big_$form]}" | median)
  peak=$(rss "$bin" "${args[@]}" "$big")
  echo "| $label | $((us / 1000)) ms | $(mib "$peak") MiB | $bound_big MiB |"
done
echo "output sizes: JUnit $(bytes_mib "$(wc -c <"$work/big.xml")") MiB, Prometheus $(bytes_mib "$(wc -c <"$work/big.prom")") MiB, page $(bytes_mib "$(wc -c <"$work/big.html")") MiB"

echo
echo "| adversarial input | size | status | time | peak RSS |"
echo "|---|---|---|---|---|"
for name in square longname bigtext huge; do
  f=$work/$name.json
  t0=$(date +%s%N)
  set +e
  "$bin" --keep-going --junit "$work/out.xml" --prometheus "$work/out.prom" --html "$work/out.html" "$f" >/dev/null 2>&1
  status=$?
  set -e
  t1=$(date +%s%N)
  peak=$(rss "$bin" --keep-going "$f")
  echo "| $name | $(bytes_mib "$(wc -c <"$f")") MiB | $status | $(( (t1 - t0) / 1000000 )) ms | $(mib "$peak") MiB |"
done
