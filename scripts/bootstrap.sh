#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# As root it installs what is missing; otherwise it prints the install line
# and fails.
set -euo pipefail

# strace: the storage-fault test injects failing system calls with it.
packages=(cmake g++ make pkg-config binutils rapidjson-dev libgtest-dev googletest strace)
# The command-line tool: its man page is made from --help (help2man); its
# tests compare with GNU grep and use script for a pseudo-terminal.
packages+=(help2man grep bsdutils)
# The regular-expression engines of the option "engine"; ripgrep is a peer
# of their tests.
packages+=(libre2-dev libpcre2-dev ripgrep)
# The Debian packages: cpack's DEB generator asks file and dpkg-shlibdeps
# (dpkg-dev).
packages+=(dpkg-dev file)
# Their install on a clean Debian 12 root (tests/packaging/): debootstrap,
# wget, with which it fetches and the test first asks for the mirror, and
# the archive keys it checks the mirror's Release file with.
packages+=(debootstrap wget debian-archive-keyring)
# The ignore-rule tests compare the walk with git itself; the edit tests
# apply a dry run's diffs with patch and compare a tree replace with sed and
# perl.
packages+=(git patch sed perl)
# The Python package's tests: a venv with pip (python3-venv), the build
# backend for its pyproject.toml (python3-setuptools, python3-wheel), pytest,
# jsonschema and mypy, all from Debian since pip reaches no index.
packages+=(python3 python3-venv python3-setuptools python3-wheel python3-pytest
  python3-jsonschema python3-mypy)
# The Node package: node, npm and Node's headers (libnode-dev with
# Debian's nodejs; a NodeSource-style nodejs brings all three itself).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
[[ -f /usr/include/node/node_api.h ]] || packages+=(libnode-dev)
# Optional sets: --bench (the peers of the benchmarks; Vectorscan only for
# bench/automaton_choice.sh and bench/literal_scan_bench.sh, which weigh it
# against the line automaton and the literal kernels: the library does not
# link it), --fuzz (clang and its sanitizer and libFuzzer
# runtimes, for -DTDGREP_FUZZ=ON and the clang sanitizer build of
# scripts/test.sh).
for arg in "$@"; do
  case $arg in
  --bench) packages+=(ripgrep hyperfine grep time linux-perf git libre2-dev libvectorscan-dev) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

# The Node package's build and test dependencies, at the versions of its
# lock file, into npm's cache: its tests install it offline from there.
node_deps() {
  (cd "$(dirname "$0")/../node" &&
    npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  node_deps
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
node_deps
