#!/usr/bin/env bash
# Builds and runs bench/automaton_choice.cpp: the line matcher alone, over a
# tree held in memory (default /usr/include), then over long lines of `a`.
# Needs libre2-dev and libvectorscan-dev (only this benchmark does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/usr/include}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/automaton_choice.cpp src/grep_core/match/*.cpp \
  -lre2 -lhs -o "$out/automaton_choice"
"$out/automaton_choice" "$root"
mkdir "$out/long-a"
python3 -c "import sys; sys.stdout.write(('a' * 20000 + '\n') * 200)" > "$out/long-a/a.txt"
"$out/automaton_choice" "$out/long-a"
