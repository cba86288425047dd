#!/usr/bin/env bash
# Installs the Python package into a fresh venv in the build tree, as a host
# would (pip, no network), and runs its pytest suite against the library just
# built. Usage: run_pytest.sh LIBRARY SOURCE_DIR WORK_DIR [sanitize]
set -euo pipefail
library=$1 source_dir=$2 work=$3 mode=${4:-}
# Debian's interpreter: the python3-* packages (pytest, jsonschema,
# setuptools) are installed for it, whatever python3 comes first on PATH.
python=/usr/bin/python3
venv=$work/venv
rm -rf "$work/package"
mkdir -p "$work"
# Kept between runs; made again when it is missing or broken.
if ! "$venv/bin/python" -m pip --version >/dev/null 2>&1; then
  rm -rf "$venv"
  "$python" -m venv --system-site-packages "$venv"
fi
# Build from a copy, so that setuptools' build/ and egg-info stay out of the
# source tree.
cp -r "$source_dir/python" "$work/package"
rm -rf "$work/package/tests"
PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv/bin/python" -m pip install --quiet --no-index \
  --no-cache-dir --no-deps --no-build-isolation --force-reinstall "$work/package"

export TANDREL_GREP_LIBRARY=$library TDGREP_SOURCE_DIR=$source_dir PYTHONDONTWRITEBYTECODE=1
if [[ $mode == sanitize ]]; then
  # The library is built with ASan and UBSan; their runtimes must come first
  # in a process that was not. Python itself keeps memory to the end.
  cc=${CC:-gcc}
  if "$cc" --version | grep -q clang; then
    # clang's shared ASan runtime carries UBSan too.
    export LD_PRELOAD="$("$cc" -print-file-name=libclang_rt.asan-x86_64.so)"
  else
    export LD_PRELOAD="$("$cc" -print-file-name=libasan.so) $("$cc" -print-file-name=libubsan.so)"
  fi
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
fi
cd "$work"
exec "$venv/bin/python" -m pytest -p no:cacheprovider -q "$source_dir/python/tests"
