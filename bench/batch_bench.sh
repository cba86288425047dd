#!/usr/bin/env bash
# Times one 1,000-edit batch on a 100,000-line file through the command-line
# host: replacements that grow and shrink the file, deletions and insertions
# spread over the whole file, so every edit moves the lines below it.
# usage: bench/batch_bench.sh [CLI] [WORK_DIR]
set -euo pipefail
cli=${1:-build/tandrel-grep}
work=${2:-$(mktemp -d)}
lines=100000 edits=1000
mkdir -p "$work"
file=$work/big.txt
json=$work/batch.json

awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "line %d of the benchmark file, some text to carry\n", i }' >"$file"
awk -v f="$file" -v n="$lines" -v e="$edits" 'BEGIN {
  printf "{\"edits\":["
  step = int(n / e)
  for (k = 0; k < e; k++) {
    s = k * step + 1
    if (k) printf ","
    kind = k % 4
    if (kind == 0)      printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"new %d\\nand more\"}", f, s, s, k
    else if (kind == 1) printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d}", f, s, s + 2
    else if (kind == 2) printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"inserted %d\"}", f, s, s - 1, k
    else                printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"replaced %d\"}", f, s, s + 1, k
  }
  printf "]}"
}' >"$json"

before=$(wc -l <"$file")
t0=$(date +%s%N)
report=$("$cli" batch "$json")
t1=$(date +%s%N)
after=$(wc -l <"$file")
echo "$report"
expected='{"success":true,"files_modified":1,"total_edits":1000,"errors":[]}'
[[ "$report" == "$expected" ]] || { echo "unexpected report" >&2; exit 1; }
# Per four edits: +1, -3, +1, -1 lines.
[[ $after -eq $((before - 250 * 2)) ]] || { echo "unexpected line count $after" >&2; exit 1; }
printf '%d edits on a %d-line file (%d bytes): %d ms, one run\n' "$edits" "$lines" "$(stat -c %s "$file")" \
  $(((t1 - t0) / 1000000))
