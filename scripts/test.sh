#!/usr/bin/env bash
# Builds and runs the whole suite: a normal build, an ASan + UBSan build with
# GCC, and the same with clang (whose UBSan checks more, such as arithmetic
# on null pointers); then the tests of threaded searches in a ThreadSanitizer
# build. After the normal build, "all" also installs the Debian packages on a
# clean Debian 12 root and removes them (tests/packaging/, about 20 s with its
# cached root, 1.5 min without); it is skipped, not failed, when it cannot
# run here (not root, or the Debian mirror out of reach).
# Usage: scripts/test.sh [normal|sanitize|clang-sanitize|tsan|deb|all]
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
if [[ $what == all || $what == clang-sanitize ]]; then
  bash scripts/bootstrap.sh --fuzz # clang and its sanitizer runtimes
else
  bash scripts/bootstrap.sh
fi
jobs=$(nproc)
# run DIR [CTEST_ARGS --] [CMAKE_ARGS]
run() {
  local dir=$1; shift
  local select=()
  if [[ ${1:-} == -R ]]; then select=("$1" "$2"); shift 3; fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${select[@]}")
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [[ $what == all || $what == normal ]]; then
  run build
fi
if [[ $what == all || $what == deb ]]; then
  status=0
  bash tests/packaging/clean_debian_install.sh build-deb || status=$?
  [[ $status -eq 0 || $status -eq 77 ]] || exit "$status"
fi
if [[ $what == all || $what == sanitize ]]; then
  run build-sanitize -DTDGREP_SANITIZE=ON
fi
if [[ $what == all || $what == clang-sanitize ]]; then
  # Debian's clang-14 package installs the versioned names only.
  cc=$(command -v clang || command -v clang-14)
  cxx=$(command -v clang++ || command -v clang++-14)
  CC=$cc CXX=$cxx run build-clang-sanitize -DTDGREP_SANITIZE=ON
fi
if [[ $what == all || $what == tsan ]]; then
  # Only the tests that run searches with threads: the rest run on one
  # thread and take long under the race detector.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run build-tsan -R "Parallel|SearchEach|SearchQuestions|SearchCancel" -- -DTDGREP_TSAN=ON
fi
