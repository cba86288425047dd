#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build and an ASan + UBSan
# build. Usage: scripts/test.sh [normal|sanitize|all]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
what=${1:-all}
if [[ $what == all || $what == normal ]]; then
  run build
fi
if [[ $what == all || $what == sanitize ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run build-sanitize -DTDGREP_SANITIZE=ON
fi
