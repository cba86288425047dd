#!/usr/bin/env bash
# Runs engine_peers.py against LIBRARY; in a sanitizer build the runtimes
# are preloaded into the interpreter, as for the Python package's tests.
# Usage: engine_peers.sh LIBRARY [sanitize]
set -eu
if [[ ${2:-} == sanitize ]]; then
  cc=${CC:-gcc}
  if "$cc" --version | grep -q clang; then
    export LD_PRELOAD="$("$cc" -print-file-name=libclang_rt.asan-x86_64.so)"
  else
    export LD_PRELOAD="$("$cc" -print-file-name=libasan.so) $("$cc" -print-file-name=libubsan.so)"
  fi
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
fi
exec python3 "$(dirname "$0")/engine_peers.py" "$1"
