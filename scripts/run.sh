#!/usr/bin/env bash
# Builds the library and its command-line host, then runs one search.
# Usage: scripts/run.sh [tandrel-grep arguments...]   (default: a search of src/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tandrel-grep-cli >/dev/null
if [[ $# -eq 0 ]]; then
  set -- -C 1 grep_core_search_json src
fi
exec build/tandrel-grep "$@"
