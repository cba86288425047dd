#!/usr/bin/env bash
# Kill -9 in the middle of a batch over three large files (a plain file, a
# symlinked one and one named twice in the batch), at delays spread over a
# clean run's duration, again and again: each file always holds exactly its
# old or its new content. A killed store may leave its temporary file
# (".NAME.tdg~XXXXXX" beside the file), and nothing else. The same again
# with "atomic": a kill between two renames leaves some files new and the
# others old, and may leave the temporaries not yet renamed and the originals
# kept under a second name (".NAME.tdg~XXXXXX" too).
# usage: kill_during_batch.sh FAULT_HOST WORK_DIR [ROUNDS]
set -uo pipefail
host=$1
work=$2
rounds=${3:-24}
rm -rf "$work"
mkdir -p "$work/t/real"
old=$work/old.txt
awk 'BEGIN { for (i = 1; i <= 300000; i++) printf "old line %d with some text to carry along\n", i }' >"$old"
awk -v w="$work/t" 'BEGIN {
  printf "{\"edits\":["
  for (k = 0; k < 3000; k++) {
    f = k % 3 == 0 ? w "/a.txt" : k % 3 == 1 ? w "/b.lnk" : k % 2 ? w "/c.txt" : w "/./c.txt"
    s = int(k / 3) * 300 + 1
    if (k) printf ","
    printf "{\"file\":\"%s\",\"start_line\":%d,\"end_line\":%d,\"new_text\":\"new %d\\nsecond\"}", f, s, s + k % 2, k
  }
  printf "]}"
}' >"$work/batch.json"
sed 's/^{"edits":/{"atomic":true,"edits":/' "$work/batch.json" >"$work/atomic.json"

setup() {
  rm -rf "$work/t"
  mkdir -p "$work/t/real"
  cp "$old" "$work/t/a.txt"
  cp "$old" "$work/t/real/b.txt"
  cp "$old" "$work/t/c.txt"
  ln -s real/b.txt "$work/t/b.lnk"
}
files=(a.txt real/b.txt c.txt)

failures=0
for mode in batch atomic; do
  setup
  t0=$(date +%s%N)
  "$host" batch "@$work/$mode.json" || { echo "$mode: clean run failed" >&2; exit 1; }
  t1=$(date +%s%N)
  clean_us=$(((t1 - t0) / 1000))
  for f in "${files[@]}"; do
    cp "$work/t/$f" "$work/new-${f//\//-}"
    cmp -s "$old" "$work/t/$f" && { echo "$f unchanged by the clean run" >&2; exit 1; }
  done
  [[ $(find "$work/t" -name '.*.tdg~*' | wc -l) -eq 0 ]] || { echo "$mode: the clean run left files" >&2; exit 1; }

  caught=0
  for ((r = 0; r < rounds; r++)); do
    setup
    # Spread over the run, with some jitter.
    delay_us=$((clean_us * r / rounds + RANDOM % 2000))
    "$host" batch "@$work/$mode.json" 2>/dev/null &
    pid=$!
    sleep "$(printf '0.%06d' "$delay_us")"
    kill -9 "$pid" 2>/dev/null && caught=$((caught + 1))
    wait "$pid" 2>/dev/null
    for f in "${files[@]}"; do
      if ! cmp -s "$work/t/$f" "$old" && ! cmp -s "$work/t/$f" "$work/new-${f//\//-}"; then
        echo "FAIL: $mode round $r (killed after ${delay_us} us): $f is neither old nor new" >&2
        failures=$((failures + 1))
      fi
    done
    [[ -L $work/t/b.lnk ]] || { echo "FAIL: $mode round $r: the symlink was replaced" >&2; failures=$((failures + 1)); }
    stray=$(find "$work/t" -type f ! -name a.txt ! -name b.txt ! -name c.txt ! -name '.*.tdg~??????' | wc -l)
    [[ $stray -eq 0 ]] || { echo "FAIL: $mode round $r: $stray unexpected file(s)" >&2; failures=$((failures + 1)); }
  done
  echo "$mode: clean run ${clean_us} us; $rounds rounds, $caught killed while running, $failures failures"
done
[[ $failures -eq 0 ]]
