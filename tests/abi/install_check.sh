#!/usr/bin/env bash
# Installs into a scratch prefix and builds a C host against only the
# installed header and library, as a packager's user would.
# Usage: install_check.sh BUILD_DIR CC WORK [EXAMPLES_DIR]
# With EXAMPLES_DIR, the example C host is built the same way and run on a
# copy of the sample tree; its output must be c_host.expected.
set -euo pipefail
build_dir=$1 cc=$2 work=$3 examples=${4:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libtandrel-grep.so.1.0.0')")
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
# Flags from the installed .pc file, which must point into the prefix used.
pc_flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tandrel-grep)
"$cc" -std=c99 -Wall -Wextra -Werror "$work/host.c" $pc_flags -Wl,-rpath,"$libdir" -o "$work/host"
printf 'one\ntwo\n' >"$work/f.txt"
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
