#!/usr/bin/env bash
# One literal search and one pattern search over a tree, each timed beside
# rg -j1 and GNU grep.
# Usage: bench/search_bench.sh [LITERAL [ROOT [PATTERN]]]   (build/tandrel-grep must exist)
# Every tool prints its matches with line numbers; all of them read every
# file (no ignore files for rg), on one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
literal=${1:-PTHREAD_MUTEX_INITIALIZER}
root=${2:-/usr/include}
pattern=${3:-'pthread_mutex_[a-z]+'}
cli=build/tandrel-grep
for tool in "$cli" rg grep hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

json=$(mktemp)
trap 'rm -f "$json"' EXIT

# bench LABEL OUR_FLAGS RG_FLAGS GREP_FLAGS NEEDLE
bench() {
  local label=$1 ours_flags=$2 rg_flags=$3 grep_flags=$4 needle=$5
  echo "== $label: '$needle'"
  # The same matches, as a sanity check before timing.
  local ours theirs
  ours=$("$cli" search $ours_flags "$needle" "$root" | grep -o '"line":' | wc -l || true)
  theirs=$(rg -j1 -n --no-ignore $rg_flags "$needle" "$root" | wc -l || true)
  echo "matching lines: tandrel-grep $ours, rg $theirs (rg also reads hidden and build folders the walk skips)"
  hyperfine --warmup 3 --min-runs 10 -i --export-json "$json" \
    -n tandrel-grep "$cli search $ours_flags '$needle' '$root' >/dev/null" \
    -n 'rg -j1' "rg -j1 -n --no-ignore $rg_flags '$needle' '$root' >/dev/null" \
    -n "grep -rn$grep_flags" "grep -rn$grep_flags '$needle' '$root' >/dev/null"
  python3 - "$json" "grep -rn$grep_flags" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
g = sys.argv[2]
ours = r["tandrel-grep"]
print(f"mean: tandrel-grep {ours*1000:.1f} ms, rg -j1 {r['rg -j1']*1000:.1f} ms, {g} {r[g]*1000:.1f} ms")
print(f"ratio tandrel-grep / rg -j1 = {ours / r['rg -j1']:.2f}, tandrel-grep / {g} = {ours / r[g]:.2f}")
PY
}

bench literal "" "" "" "$literal"
bench pattern "-E" "-e" "E" "$pattern"
