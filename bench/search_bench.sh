#!/usr/bin/env bash
# The search benchmark: builds the corpora and the library, then times the
# library beside rg -j1, GNU grep and rg on all cores. All arguments go to
# bench/run.py (see bench/README.md), e.g.
#   bench/search_bench.sh --rows literal,rare --rounds 3
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/run.py "$@"
