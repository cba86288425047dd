#!/usr/bin/env bash
# Tree replace and text-anchored batches, beside the tools people use for
# them. Over a fresh copy of the system header tree for every run (thousands
# of files), a common identifier is replaced everywhere:
#   sub-dry    tandrel-grep sub (the diff only; nothing written)
#   sub-write  tandrel-grep sub --write (atomic: all files or none)
#   sed        grep -rlZ | xargs -0 sed -i  (the base of the ratios)
#   perl       grep -rlZ | xargs -0 perl -pi -e
# interleaved, ROUNDS rounds, median wall time and peak RSS (GNU time) of
# each, as ratios to sed. Then a 1,000-item text-anchored batch on one
# 100,000-line file (each item's old_text found once), through the tool.
# usage: bench/tree_replace.sh [CLI] [ROUNDS] [WORK_DIR]; run it under
# flock /work/bench.lock (a machine shared with other benchmarks).
set -euo pipefail
cli=$(realpath "${1:-build/tandrel-grep}")
rounds=${2:-5}
work=${3:-$(mktemp -d /dev/shm/tdg-bench-XXXXXX)}
src=${TREE:-/usr/include}
word=${WORD:-size_t}
export LC_ALL=C
mkdir -p "$work"
echo "tree $src ($(find "$src" -type f | wc -l) files), '$word' -> '${word}_x'; load: $(uptime | sed 's/.*load/load/')"

declare -A times rss
run() { # name command...
  local name=$1
  shift
  rm -rf "$work/t"
  cp -a "$src" "$work/t"
  # An absolute link in the copy still names a file of the real tree (the
  # header tree has one, into /etc/alternatives): the replace that follows
  # links would edit the system's file through it.
  find "$work/t" -type l -lname '/*' -delete
  (cd "$work/t" && /usr/bin/time -o "$work/time.$name" -f '%e %M' "$@" >/dev/null 2>"$work/err.$name") || true
  local out
  out=$(tail -1 "$work/time.$name")
  times[$name]+="${out% *} "
  rss[$name]+="${out#* } "
  if [[ $name != sub-dry ]]; then
    (cd "$work/t" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/sum.$name"
  fi
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((r = 0; r < rounds; r++)); do
  run sed sh -c "grep -rlZ -- '$word' . | xargs -0 sed -i 's/$word/${word}_x/g'"
  run perl sh -c "grep -rlZ -- '$word' . | xargs -0 perl -pi -e 's/$word/${word}_x/g'"
  run sub-dry "$cli" sub -F "$word" "${word}_x" .
  run sub-write "$cli" sub --write -F "$word" "${word}_x" .
done
cmp -s "$work/sum.sed" "$work/sum.perl" || echo "note: perl and sed differ"
cmp -s "$work/sum.sed" "$work/sum.sub-write" || echo "note: sub --write and sed differ (files with mixed line breaks are normalised)"
base=$(echo "${times[sed]}" | median)
printf '%-10s %10s %8s %12s\n' tool "median s" ratio "peak RSS KB"
for name in sed perl sub-dry sub-write; do
  m=$(echo "${times[$name]}" | median)
  printf '%-10s %10s %8.2f %12s\n' "$name" "$m" "$(echo "$m / $base" | bc -l)" "$(echo "${rss[$name]}" | median)"
done

# The text-anchored batch.
big=$work/big.txt
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "line %d of the benchmark file, some text to carry\n", i }' >"$big"
awk -v f="$big" 'BEGIN {
  printf "{\"edits\":["
  for (k = 0; k < 1000; k++) {
    if (k) printf ","
    printf "{\"file\":\"%s\",\"old_text\":\"line %d of the\",\"new_text\":\"LINE %d of the\"}", f, k * 100 + 7, k
  }
  printf "]}"
}' >"$work/anchored.json"
best=
for ((r = 0; r < rounds; r++)); do
  awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "line %d of the benchmark file, some text to carry\n", i }' >"$big"
  t0=$(date +%s%N)
  report=$("$cli" batch "$work/anchored.json")
  t1=$(date +%s%N)
  [[ $report == '{"success":true,"files_modified":1,"total_edits":1000,"errors":[]}' ]] || { echo "$report" >&2; exit 1; }
  ms=$(((t1 - t0) / 1000000))
  [[ -z $best || $ms -lt $best ]] && best=$ms
done
echo "1,000 text-anchored items on a 100,000-line file: best of $rounds: $best ms (tool start included)"
rm -rf "$work"
