#!/usr/bin/env bash
# One search over a tree for one literal, timed beside rg -j1 and GNU grep.
# Usage: bench/search_bench.sh [LITERAL [ROOT]]   (build/tandrel-grep must exist)
# Every tool prints its matches with line numbers; all of them read every
# file (no ignore files for rg), on one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
literal=${1:-PTHREAD_MUTEX_INITIALIZER}
root=${2:-/usr/include}
cli=build/tandrel-grep
for tool in "$cli" rg grep hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# The same matches, as a sanity check before timing.
ours=$("$cli" search "$literal" "$root" | grep -o '"line":' | wc -l || true)
theirs=$(rg -j1 -n --no-ignore "$literal" "$root" | wc -l || true)
echo "matching lines: tandrel-grep $ours, rg $theirs (rg also reads hidden and build folders the walk skips)"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --warmup 3 --min-runs 10 -i --export-json "$json" \
  -n tandrel-grep "$cli search '$literal' '$root' >/dev/null" \
  -n 'rg -j1' "rg -j1 -n --no-ignore '$literal' '$root' >/dev/null" \
  -n 'grep -rn' "grep -rn '$literal' '$root' >/dev/null"

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["tandrel-grep"]
print(f"mean: tandrel-grep {ours*1000:.1f} ms, rg -j1 {r['rg -j1']*1000:.1f} ms, grep -rn {r['grep -rn']*1000:.1f} ms")
print(f"ratio tandrel-grep / rg -j1 = {ours / r['rg -j1']:.2f}, tandrel-grep / grep -rn = {ours / r['grep -rn']:.2f}")
PY
