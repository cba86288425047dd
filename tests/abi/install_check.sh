#!/usr/bin/env bash
# Installs into a scratch prefix and uses only what was installed, as a
# packager's user would: a C host built with pkg-config, another built with
# find_package (both target names), and the installed tool, its man page
# and its bash completion.
# Usage: install_check.sh BUILD_DIR CC WORK [TOOLS [EXAMPLES_DIR]]
# TOOLS is OFF when the tool was not built. With EXAMPLES_DIR, the example
# C host is built the same way and run on a copy of the sample tree; its
# output must be c_host.expected.
set -euo pipefail
build_dir=$1 cc=$2 work=$3 tools=${4:-ON} examples=${5:-}
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtandrel-grep.so.1.0.0')")
for link in libtandrel-grep.so libtandrel-grep.so.1; do
  [[ -L "$libdir/$link" ]] || { echo "missing symlink $link"; exit 1; }
done
cat >"$work/host.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tandrel_grep.h>
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (strcmp(grep_version(), TANDREL_GREP_VERSION) != 0) return 3;
  const char *excerpt = grep_read_lines(argv[1], 2, 2);
  if (strcmp(excerpt, "2: two\n") != 0) { fprintf(stderr, "got [%s] %s\n", excerpt, grep_last_error()); return 4; }
  if (*grep_read_lines(argv[1], 3, 1) != '\0') return 5;
  if (strcmp(grep_last_error(), "start_line (3) must be <= end_line (1)") != 0) return 6;
  puts("installed host: ok");
  return 0;
}
C
printf 'one\ntwo\n' >"$work/f.txt"

# Flags from the installed .pc file, which must point into the prefix used.
pc_flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tandrel-grep)
"$cc" -std=c99 -Wall -Wextra -Werror "$work/host.c" $pc_flags -Wl,-rpath,"$libdir" -o "$work/host"
"$work/host" "$work/f.txt"
if [[ -n $examples ]]; then
  "$cc" -std=c99 -Wall -Wextra -Werror "$examples/c_host.c" $pc_flags -Wl,-rpath,"$libdir" \
    -o "$work/c_host"
  cp -r "$examples/sample" "$work/sample"
  # The duration is the one member that differs between runs.
  (cd "$work" && ./c_host sample) | sed -E 's/"duration_ms":[0-9]+/"duration_ms":0/' >"$work/c_host.out"
  diff -u "$examples/c_host.expected" "$work/c_host.out"
  echo "example C host: ok"
fi

# The CMake package: tandrel::grep, and the older name as an alias of it.
mkdir -p "$work/cmake-host"
cat >"$work/cmake-host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(tandrel-grep 1.0 REQUIRED)
add_executable(host ../host.c)
target_link_libraries(host PRIVATE tandrel::grep)
add_executable(host_old_name ../host.c)
target_link_libraries(host_old_name PRIVATE tandrel::tandrel-grep)
CMAKE
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host/build" >/dev/null
"$work/cmake-host/build/host" "$work/f.txt"
"$work/cmake-host/build/host_old_name" "$work/f.txt"

[[ $tools == ON ]] || { echo "installed hosts: ok (tool not built)"; exit 0; }

# The installed tool finds the installed library by its own RUNPATH: no
# library path from the environment, and the build tree moved out of sight.
tool=$prefix/bin/tandrel-grep
runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/../'* ]] || { echo "installed tool's RUNPATH is '$runpath'"; exit 1; }
out=$(env -u LD_LIBRARY_PATH "$tool" -H two "$work/f.txt")
[[ $out == "$work/f.txt:2:two" ]] || { echo "installed tool printed '$out'"; exit 1; }
[[ $(env -u LD_LIBRARY_PATH "$tool" -V) == "tandrel-grep 1.0.0" ]] || { echo "installed tool: bad -V"; exit 1; }
loaded=$(ldd "$tool" | sed -n 's/.*libtandrel-grep\.so\.1 => \(.*\) (0x.*/\1/p')
[[ $(readlink -f "$loaded") == $(readlink -f "$libdir/libtandrel-grep.so.1") ]] ||
  { echo "installed tool loads '$loaded'"; exit 1; }

# The man page (compressed) documents the flags; the completion file loads and completes.
man_page=$prefix/share/man/man1/tandrel-grep.1.gz
zgrep -qF -- 'ignore\-case' "$man_page" || { echo "man page missing or without the flags"; exit 1; }
completion=$prefix/share/bash-completion/completions/tandrel-grep
bash -c '
  source /usr/share/bash-completion/bash_completion 2>/dev/null || exit 0
  source "$1"
  COMP_WORDS=(tandrel-grep --ignore-c); COMP_CWORD=1; COMP_LINE="tandrel-grep --ignore-c"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep
  [[ "${COMPREPLY[*]}" == "--ignore-case" ]] || { echo "completion gave: ${COMPREPLY[*]}"; exit 1; }
  COMP_WORDS=(tandrel-grep ins); COMP_CWORD=1; COMP_LINE="tandrel-grep ins"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep
  [[ " ${COMPREPLY[*]} " == *" insert "* ]] || { echo "command completion gave: ${COMPREPLY[*]}"; exit 1; }
  # Every long flag of --help is offered (as --flag or --flag=).
  COMP_WORDS=(tandrel-grep --); COMP_CWORD=1; COMP_LINE="tandrel-grep --"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep
  for flag in $("$2" --help | grep -E "^ +-" | grep -oE -- "--[a-z][a-z-]*" | sort -u); do
    [[ " ${COMPREPLY[*]} " == *" $flag "* || " ${COMPREPLY[*]} " == *" $flag= "* ]] ||
      { echo "completion does not offer $flag"; exit 1; }
  done
  # --color takes its value attached: a separate word would be the pattern.
  COMP_WORDS=(tandrel-grep --color ""); COMP_CWORD=2; COMP_LINE="tandrel-grep --color "; COMP_POINT=${#COMP_LINE}
  _tandrel_grep
  [[ " ${COMPREPLY[*]} " != *" always "* ]] || { echo "completion offers --color always"; exit 1; }
  COMP_WORDS=(tandrel-grep --color = al); COMP_CWORD=3; COMP_LINE="tandrel-grep --color=al"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep
  [[ "${COMPREPLY[*]}" == "always" ]] || { echo "--color= completion gave: ${COMPREPLY[*]}"; exit 1; }
' _ "$completion" "$prefix/bin/tandrel-grep"
echo "installed tool, man page, completion: ok"
