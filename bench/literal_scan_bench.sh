#!/usr/bin/env bash
# Literal search kernels over the system header tree in one buffer (see
# literal_scan_bench.cpp). Needs libvectorscan-dev (bootstrap.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BUILD_DIR:-build-bench}
mkdir -p "$out"
g++ -std=c++20 -O2 -g -Isrc bench/literal_scan_bench.cpp src/grep_core/match/literal_scan.cpp src/grep_core/base/cpu_level.cpp \
  $(pkg-config --cflags --libs libhs) -o "$out/literal_scan_bench"
mapfile -t files < <(find /usr/include -type f -name '*.h' | sort)
"$out/literal_scan_bench" "${files[@]}"
