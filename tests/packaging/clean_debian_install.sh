#!/usr/bin/env bash
# Installs the Debian packages on a clean Debian 12 and removes them again:
# builds them as the README says (Release, prefix /usr), makes a minimal
# bookworm root with debootstrap, and in a chroot of it installs them with
# apt-get from the files (so their Depends must resolve from the Debian
# archive alone), runs the tool on a small tree, reads the man page, asks
# the bash completion, builds and runs a C host through pkg-config and
# through the CMake package, then purges the three and checks that no file
# of theirs is left and that the dynamic linker no longer knows the library.
#
# Usage (as root): tests/packaging/clean_debian_install.sh [BUILD_DIR]
#   BUILD_DIR  where the packages are built (default build-deb)
# The Debian mirror is the one this machine's apt uses. The root, with the
# compiler and the other tools of the checks in it, is kept as a tarball
# under $TDGREP_CACHE_DIR (default ~/.cache/tandrel-grep) and made again
# when it is a week old. Exits 77 (skipped) when it cannot run here: not
# root, or the mirror out of reach.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
build_dir=$(realpath -m "${1:-build-deb}")
suite=bookworm
cache=${TDGREP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tandrel-grep}
# What the checks need inside the root besides the packages under test.
tools=(gcc libc6-dev cmake make pkg-config man-db bash-completion)

skip() { echo "clean Debian install: skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || { echo "debootstrap is not installed: run scripts/bootstrap.sh"; exit 1; }

# This machine's Debian sources for the suite and its updates and security
# suites, as one-line entries: the root gets the same archive.
host_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '$1 == "deb" { sub(/\[[^]]*\][ \t]*/, ""); c = ""
      for (i = 4; i <= NF; i++) c = c (c == "" ? "" : " ") $i; print $2, $3, c }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no") { n = split(uris, u, " ");
        m = split(suites, s, " "); for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], s[b], comp }
        types = uris = suites = comp = enabled = "" }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
      key == "types:" { types = $0 } key == "uris:" { uris = $0 } key == "suites:" { suites = $0 }
      key == "components:" { comp = $0 } key == "enabled:" { enabled = tolower($0) }
      END { flush() }' "$f"
  done
}
sources=$(host_sources | awk -v s="$suite" '$2 == s || $2 == s "-updates" || $2 == s "-security" { print "deb", $0 }' | sort -u)
mirror=$(awk -v s="$suite" '$3 == s { print $2; exit }' <<<"$sources")
[[ -n $mirror ]] || skip "this machine's apt has no Debian $suite source"
wget -q -T 20 --tries=2 --spider "${mirror%/}/dists/$suite/Release" || skip "the Debian mirror cannot be reached"

log() { printf '== %s\n' "$*"; }

log "building the packages in $build_dir"
cmake -S "$src" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTDGREP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$build_dir/cpack.log"; exit 1; }
debs=("$build_dir"/*.deb)
[[ ${#debs[@]} -eq 3 ]] || { echo "expected three packages, got: ${debs[*]}"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tdg-clean-debian.XXXXXX")
root=$work/root
cleanup() {
  local m
  # Innermost first; nothing is deleted while anything is still mounted.
  for m in $(findmnt -rn -o TARGET | grep -F "$root" | sort -r); do umount -l "$m" || true; done
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "left $work in place: still mounted" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The root with the tools in it, from the cache when it is there and fresh.
key=$(printf '%s\n' "$suite" "${tools[@]}" | md5sum | cut -c1-12)
tarball=$cache/debian-$suite-minbase-$key.tar.gz
if [[ -f $tarball && -n $(find "$tarball" -mtime -7) ]]; then
  log "unpacking the cached $suite root"
  mkdir -p "$root" && tar -xzpf "$tarball" -C "$root" --numeric-owner
else
  log "making a minimal $suite root with debootstrap"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  chroot "$root" /bin/sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends ${tools[*]} && apt-get clean && rm -rf /var/lib/apt/lists/*" >"$work/tools.log" 2>&1 ||
    { umount "$root/proc"; tail -20 "$work/tools.log"; exit 1; }
  umount "$root/proc"
  mkdir -p "$cache"
  # Another run may be making the same tarball: each writes its own, and
  # the rename is atomic.
  tar -czpf "$tarball.$$" -C "$root" --numeric-owner . && mv "$tarball.$$" "$tarball"
fi
printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/tdg"
cp "${debs[@]}" "$root/tmp/tdg/"
cp -r "$src/tests/packaging/inside_chroot.sh" "$src/examples/c_host.c" "$src/examples/c_host.expected" \
  "$src/examples/sample" "$root/tmp/tdg/"
mount -t proc proc "$root/proc"
log "in the chroot: install, use, purge"
# A clean environment, but the proxy this machine reaches the mirror through.
proxies=()
for v in http_proxy https_proxy no_proxy; do [[ -n ${!v:-} ]] && proxies+=("$v=${!v}"); done
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "${proxies[@]}" \
  bash /tmp/tdg/inside_chroot.sh /tmp/tdg
echo "clean Debian install: ok"
