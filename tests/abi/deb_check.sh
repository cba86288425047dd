#!/usr/bin/env bash
# Makes the Debian packages of this build with cpack, checks their names,
# contents and Depends (from dpkg-shlibdeps), installs them with dpkg into
# a scratch root with a dpkg database of its own, runs the installed tool
# and a C host built through the installed pkg-config file, then removes
# them and checks that nothing is left.
# Usage: deb_check.sh BUILD_DIR CC WORK
set -euo pipefail
build_dir=$1 cc=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
debs=$work/debs
(cd "$build_dir" && cpack -G DEB -B "$debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
version=$(dpkg-deb -f "$debs"/libtandrel-grep1_*.deb Version)
arch=$(dpkg --print-architecture)
for name in libtandrel-grep1 libtandrel-grep-dev tandrel-grep; do
  [[ -f $debs/${name}_${version}_${arch}.deb ]] || { echo "missing package $name"; ls "$debs"; exit 1; }
done
field() { dpkg-deb -f "$debs/${1}_${version}_${arch}.deb" "$2"; }
contents() { dpkg-deb -c "$debs/${1}_${version}_${arch}.deb" | awk '{print $6}' | grep -v '/$' | sort; }

# What each package holds.
expect_files() {
  local got
  got=$(contents "$1" | sed -E 's|^\./usr/lib/[^/]*-linux-gnu/|./usr/lib/|')
  if [[ $got != "$2" ]]; then
    echo "$1 holds:"; echo "$got"; echo "expected:"; echo "$2"; exit 1
  fi
}
# Each package's copyright and changelog, as Debian asks of every package.
docs() { printf './usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"; }
expect_files libtandrel-grep1 "$(printf '%s\n' ./usr/lib/libtandrel-grep.so.1 ./usr/lib/libtandrel-grep.so.1.0.0 \
  "$(docs libtandrel-grep1)" | sort)"
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
cmake_dir=./usr/lib/cmake/tandrel-grep
expect_files libtandrel-grep-dev "$(printf '%s\n' ./usr/include/tandrel_grep.h "$cmake_dir/tandrel-grep-targets-$config.cmake" \
  "$cmake_dir/tandrel-grep-targets.cmake" "$cmake_dir/tandrel-grepConfig.cmake" "$cmake_dir/tandrel-grepConfigVersion.cmake" \
  ./usr/lib/libtandrel-grep.so ./usr/lib/pkgconfig/tandrel-grep.pc "$(docs libtandrel-grep-dev)" | sort)"
expect_files tandrel-grep "$(printf '%s\n' ./usr/bin/tandrel-grep ./usr/share/bash-completion/completions/tandrel-grep \
  ./usr/share/man/man1/tandrel-grep.1.gz "$(docs tandrel-grep)" | sort)"
for name in libtandrel-grep1 libtandrel-grep-dev tandrel-grep; do
  doc=$(dpkg-deb --fsys-tarfile "$debs/${name}_${version}_${arch}.deb" | tar -xOf - "./usr/share/doc/$name/changelog.gz" | gzip -dc)
  [[ $doc == "tandrel-grep ($version) "* ]] || { echo "$name changelog: $doc"; exit 1; }
done

# The loader's cache is libc-bin's ldconfig trigger's work: the library's
# package activates it and has no maintainer scripts; the others have none.
control() { dpkg-deb --ctrl-tarfile "$debs/${1}_${version}_${arch}.deb" | tar -tf - | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '; }
[[ $(control libtandrel-grep1) == "control md5sums shlibs triggers " ]] || { echo "libtandrel-grep1 control: $(control libtandrel-grep1)"; exit 1; }
[[ $(dpkg-deb -I "$debs/libtandrel-grep1_${version}_${arch}.deb" triggers | sed 's/#.*//' | grep -v '^ *$') == "activate-noawait ldconfig" ]]
for name in libtandrel-grep-dev tandrel-grep; do
  [[ $(control $name) == "control md5sums " ]] || { echo "$name control: $(control $name)"; exit 1; }
done

# Depends: the C and C++ runtimes as dpkg-shlibdeps found them; the library
# at this version for the others; and a shlibs file for hosts' packages.
runtime_depends=$(field libtandrel-grep1 Depends)
for dep in 'libc6 (>= ' 'libstdc++6 (>= '; do
  [[ $runtime_depends == *"$dep"* ]] || { echo "libtandrel-grep1 Depends: $runtime_depends (no $dep)"; exit 1; }
done
[[ $(field libtandrel-grep-dev Depends) == "libtandrel-grep1 (= $version), libre2-dev, libpcre2-dev" ]] ||
  { field libtandrel-grep-dev Depends; exit 1; }
[[ $(field tandrel-grep Depends) == "libtandrel-grep1 (= $version), libc6 (>= "* ]] || { field tandrel-grep Depends; exit 1; }
[[ $(dpkg-deb -I "$debs/libtandrel-grep1_${version}_${arch}.deb" shlibs) == "libtandrel-grep 1 libtandrel-grep1 (>= $version)" ]]

# dpkg into a scratch root: its own database, the maintainer scripts run
# outside a chroot with a harmless ldconfig (the root has no /bin/sh).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$work/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ldconfig" && chmod +x "$work/bin/ldconfig"
dpkg_root() {
  PATH=$work/bin:$PATH dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root \
    --log=/dev/null "$@"
}
dpkg_root -i "$debs"/*.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }

libdir=$(dirname "$(find "$root/usr/lib" -name libtandrel-grep.so.1)")
printf 'one\ntwo TODO\n' >"$work/f.txt"
[[ $("$root/usr/bin/tandrel-grep" TODO "$work/f.txt") == "2:two TODO" ]]
[[ $("$root/usr/bin/tandrel-grep" version) == "$version" ]]
# The tool finds the installed library by its run path, not another one.
[[ $(realpath "$(ldd "$root/usr/bin/tandrel-grep" | awk '$1 == "libtandrel-grep.so.1" {print $3}')") == \
  "$(realpath "$libdir/libtandrel-grep.so.1")" ]]
cat >"$work/host.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tandrel_grep.h>
int main(int argc, char **argv) {
  if (argc != 2 || strcmp(grep_version(), TANDREL_GREP_VERSION) != 0) return 2;
  fputs(grep_read_lines(argv[1], 2, 2), stdout);
  return 0;
}
C
# The .pc file's paths are relative to its own place, so they point into
# the scratch root (the system's .pc files serve its Requires.private).
pc_flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tandrel-grep)
[[ $(realpath "$(sed -E 's/^-I([^ ]*).*/\1/' <<<"$pc_flags")") == "$root/usr/include" ]] ||
  { echo "pkg-config gave $pc_flags"; exit 1; }
"$cc" -std=c99 -Wall -Wextra -Werror "$work/host.c" $pc_flags -Wl,-rpath,"$libdir" -o "$work/host"
[[ $("$work/host" "$work/f.txt") == "2: two TODO" ]]
[[ $(ldd "$work/host" | awk '$1 == "libtandrel-grep.so.1" {print $3}') == "$libdir/libtandrel-grep.so.1" ]]

# Removed (purged), nothing of them stays.
dpkg_root --purge tandrel-grep libtandrel-grep-dev libtandrel-grep1 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
[[ -z $left ]] || { echo "left after removal:"; echo "$left"; exit 1; }
echo "Debian packages: ok"
