#!/usr/bin/env bash
# Times one 1,000-edit batch on a 100,000-line file through the command-line
# host: replacements that grow and shrink the file, deletions and insertions
# spread over the whole file, so every edit moves the lines below it.
# usage: bench/batch_bench.sh [CLI] [WORK_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/batch_inputs.sh"
cli=${1:-build/tandrel-grep}
work=${2:-$(mktemp -d)}
lines=100000 edits=1000
mkdir -p "$work"
file=$work/big.txt
json=$work/batch.json

make_lines "$file" "$lines"
make_mixed "$file" "$lines" "$edits" >"$json"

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
