#!/usr/bin/env bash
# Batch scaling on a 1,000,000-line file through the command-line host:
# 100,000 mixed edits (replacements that grow and shrink, deletions,
# insertions) and 400,000 insertions, each in one batch. Times each batch
# beside copying the file and its instructions with cat (the I/O floor), as
# ratios, with peak RSS. A batch must stay linear in the number of edits:
# the goal is under one second for the 100,000 edits.
# usage: bench/batch_scale.sh [CLI] [WORK_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/batch_inputs.sh"
cli=${1:-build/tandrel-grep}
work=${2:-$(mktemp -d)}
lines=1000000
mkdir -p "$work"
file=$work/big.txt
command -v /usr/bin/time >/dev/null || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }

make_file() { make_lines "$file" "$lines"; }

# inserts N: N insertions spread over the file.
make_inserts() {
  awk -v f="$file" -v n="$lines" -v e="$1" 'BEGIN {
    printf "["
    for (k = 0; k < e; k++) {
      s = int(k * n / e) + 1
      if (k) printf ","
      printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"ins %d\"}", f, s, s - 1, k
    }
    printf "]"
  }'
}

# run LABEL JSON EXPECTED_LINES
run() {
  local label=$1 json=$2 want=$3
  make_file
  local floor_ms t0 t1 rss report
  t0=$(date +%s%N)
  cat "$file" "$json" >/dev/null
  cat "$file" >"$work/copy.txt"
  t1=$(date +%s%N)
  floor_ms=$(((t1 - t0) / 1000000))
  t0=$(date +%s%N)
  report=$(/usr/bin/time -f %M -o "$work/rss" "$cli" batch "$json")
  t1=$(date +%s%N)
  rss=$(cat "$work/rss")
  local ms=$(((t1 - t0) / 1000000))
  local edits
  edits=$(grep -o '"total_edits":[0-9]*' <<<"$report" | cut -d: -f2)
  [[ $report == '{"success":true,"files_modified":1,"total_edits":'"$edits"',"errors":[]}' ]] ||
    { echo "unexpected report: $report" >&2; exit 1; }
  local got
  got=$(wc -l <"$file")
  [[ $got -eq $want ]] || { echo "$label: $got lines, expected $want" >&2; exit 1; }
  printf '%-22s %7d edits: %6d ms, %5.1fx the cat floor (%d ms), peak RSS %d MiB\n' "$label" "$edits" "$ms" \
    "$(awk -v a="$ms" -v b="$floor_ms" 'BEGIN { print b ? a / b : 0 }')" "$floor_ms" $((rss / 1024))
}

make_file
make_mixed "$file" "$lines" 100000 >"$work/mixed.json"
make_inserts 400000 >"$work/inserts.json"
# Per four mixed edits: +1, -3, +1, -1 lines.
run "100,000 mixed edits" "$work/mixed.json" $((lines - 25000 * 2))
run "400,000 insertions" "$work/inserts.json" $((lines + 400000))
