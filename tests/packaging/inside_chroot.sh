#!/usr/bin/env bash
# The half of clean_debian_install.sh that runs inside the clean root.
# Usage: inside_chroot.sh DIR  (DIR holds the three .deb files and a copy
# of examples/: c_host.c, sample/, c_host.expected)
set -euo pipefail
dir=$1
cd "$dir"
export DEBIAN_FRONTEND=noninteractive
step() { printf '$ %s\n' "$*"; }
fail() { echo "FAILED: $*"; exit 1; }

# Every path outside the places apt, dpkg and man-db keep their state and
# caches in; the same list before the install and after the purge.
files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /root \
    -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) -prune \
    -o ! -path /etc/ld.so.cache -print | sort
}

apt-get update -qq
files >"$dir/before.txt"

step apt-get install -y ./*.deb
apt-get install -y -q --no-install-recommends ./*.deb >install.log 2>&1 || { cat install.log; fail "apt-get install"; }
grep -E '^(Setting up|Selecting previously).*tandrel' install.log | sed 's/^/  /'
echo "  with, from the archive: $(sed -n 's/^Setting up \([^ :]*\).*/\1/p' install.log | grep -v tandrel | sort | tr '\n' ' ')"
for p in libtandrel-grep1 libtandrel-grep-dev tandrel-grep; do
  dpkg-query -W -f '  ${Package} ${Version} ${db:Status-Status}\n' "$p"
done

# The dynamic linker knows the library (libc-bin's ldconfig trigger ran).
step 'ldconfig -p | grep tandrel'
ldconfig -p | grep -F libtandrel-grep.so.1 | sed 's/^\s*/  /' || fail "ldconfig does not list the library"

# The tool, found on PATH, on a small tree (it prints lines without their
# ending); an edit keeps the CRLF ending.
mkdir -p tree/src
printf 'int main(void) {\r\n  return 0; /* TODO */\r\n}\r\n' >tree/src/main.c
printf 'notes\nTODO: more\n' >tree/notes.txt
step 'tandrel-grep -rn TODO tree'
out=$(cd "$dir" && tandrel-grep -rn TODO tree | sort)
sed 's/^/  /' <<<"$out"
[[ $out == $'tree/notes.txt:2:TODO: more\ntree/src/main.c:2:  return 0; /* TODO */' ]] ||
  fail "the tool printed: $out"
step 'tandrel-grep replace tree/src/main.c 2 2 "  return 1;"'
tandrel-grep replace tree/src/main.c 2 2 '  return 1;' | sed 's/^/  /'
[[ $(od -An -c tree/src/main.c | tr -s ' \n' ' ') == *'r n 1 ; \r \n }'* ]] || fail "the edit lost the CRLF ending"
[[ $(tandrel-grep -V) == "tandrel-grep $(dpkg-query -W -f '${Version}' tandrel-grep)" ]] || fail "tandrel-grep -V"

# The man page: man finds it and renders it.
step 'man -w tandrel-grep'
page=$(man -w tandrel-grep) && echo "  $page"
MANWIDTH=80 MANPAGER=cat man tandrel-grep 2>/dev/null | grep -q -- '--ignore-case' || fail "man tandrel-grep shows no --ignore-case"

# The completion, as bash-completion loads it on demand for the command.
step 'bash completion of "tandrel-grep ins" and "tandrel-grep --ignore-c"'
bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader tandrel-grep
  complete -p tandrel-grep
  COMP_WORDS=(tandrel-grep ins); COMP_CWORD=1; COMP_LINE="tandrel-grep ins"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep tandrel-grep ins tandrel-grep
  [[ " ${COMPREPLY[*]} " == *" insert "* ]] || { echo "command completion gave: ${COMPREPLY[*]}"; exit 1; }
  COMP_WORDS=(tandrel-grep --ignore-c); COMP_CWORD=1; COMP_LINE="tandrel-grep --ignore-c"; COMP_POINT=${#COMP_LINE}
  _tandrel_grep tandrel-grep --ignore-c tandrel-grep
  [[ "${COMPREPLY[*]}" == "--ignore-case" ]] || { echo "flag completion gave: ${COMPREPLY[*]}"; exit 1; }
' | sed 's/^/  /' || fail "bash completion"

# A C host through pkg-config, with no search path of its own: the system's
# linker finds the installed library. The example host's recorded output.
step 'cc c_host.c $(pkg-config --cflags --libs tandrel-grep)'
pkg-config --exists --print-errors tandrel-grep || fail "pkg-config refuses tandrel-grep"
echo "  pkg-config: $(pkg-config --cflags --libs tandrel-grep)"
cc -std=c99 -Wall -Wextra -Werror c_host.c $(pkg-config --cflags --libs tandrel-grep) -o c_host
# The host edits its sample tree: each run gets a fresh copy.
mv sample sample.orig && cp -r sample.orig sample
ldd c_host | grep -F libtandrel-grep | sed 's/^\s*/  /'
./c_host sample | sed -E 's/"duration_ms":[0-9]+/"duration_ms":0/' >c_host.out
diff -u c_host.expected c_host.out || fail "the C host's output differs from the recorded one"
echo "  output equals examples/c_host.expected"

# The same host through the CMake package.
step 'cmake find_package(tandrel-grep) + target_link_libraries(tandrel::grep)'
mkdir -p cmake-host
cat >cmake-host/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(tandrel-grep 1.0 REQUIRED)
message(STATUS "tandrel-grep ${tandrel-grep_VERSION} from ${tandrel-grep_DIR}")
add_executable(c_host ../c_host.c)
target_link_libraries(c_host PRIVATE tandrel::grep)
CMAKE
cmake -S cmake-host -B cmake-host/build 2>&1 | grep -F 'tandrel-grep 1' | sed 's/^/  /'
cmake --build cmake-host/build >/dev/null
rm -rf sample && cp -r sample.orig sample
cmake-host/build/c_host sample | sed -E 's/"duration_ms":[0-9]+/"duration_ms":0/' | diff -u c_host.expected - ||
  fail "the CMake-built host's output differs"
echo "  output equals examples/c_host.expected"

# Purged, with what apt installed for them alone: nothing of theirs is left.
step 'apt-get purge -y --autoremove tandrel-grep libtandrel-grep-dev libtandrel-grep1'
apt-get purge -y -q --autoremove tandrel-grep libtandrel-grep-dev libtandrel-grep1 >purge.log 2>&1 ||
  { cat purge.log; fail "apt-get purge"; }
grep -E '^Purging configuration files for .*tandrel|^Removing .*tandrel' purge.log | sed 's/^/  /'
echo "  and removed: $(sed -n 's/^Removing \([^ :]*\).*/\1/p' purge.log | grep -v tandrel | sort | tr '\n' ' ')"
files >"$dir/after.txt"
diff -u "$dir/before.txt" "$dir/after.txt" || fail "the purge left files behind or removed others"
echo "  no file differs from before the install ($(wc -l <"$dir/before.txt") paths compared)"
left=$(ls /var/lib/dpkg/info | grep -F tandrel || true)
[[ -z $left ]] || fail "dpkg still has: $left"
for p in libtandrel-grep1 libtandrel-grep-dev tandrel-grep; do
  status=$(dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ -z $status || $status == not-installed ]] || fail "$p is $status"
done
step 'ldconfig -p | grep tandrel'
if ldconfig -p | grep -F tandrel; then fail "ldconfig still lists the library"; fi
echo "  (nothing)"
! command -v tandrel-grep >/dev/null || fail "tandrel-grep is still on PATH"

# The tool alone: its package and the library's, without the -dev one.
step 'apt-get install -y ./libtandrel-grep1_*.deb ./tandrel-grep_*.deb'
apt-get install -y -q --no-install-recommends ./libtandrel-grep1_*.deb ./tandrel-grep_*.deb >install2.log 2>&1 ||
  { cat install2.log; fail "apt-get install of the tool alone"; }
[[ $(dpkg-query -W -f '${db:Status-Status}' libtandrel-grep-dev 2>/dev/null || true) != installed ]] ||
  fail "the tool pulled in the -dev package"
out=$(cd "$dir" && tandrel-grep -c TODO tree/notes.txt)
[[ $out == 1 ]] || fail "the tool alone printed: $out"
echo "  tandrel-grep -c TODO tree/notes.txt: $out"
apt-get purge -y -q --autoremove tandrel-grep libtandrel-grep1 >purge2.log 2>&1 || { cat purge2.log; fail "apt-get purge"; }
files >"$dir/after2.txt"
diff -u "$dir/before.txt" "$dir/after2.txt" || fail "the purge of the tool alone left files behind"
echo "  purged: no file differs from before"
