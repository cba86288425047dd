#!/usr/bin/env bash
# grep's pattern dialects in the tool against GNU grep itself: the default
# (basic), -E, -F and -P, with -i and -w, over one tree of code and Unicode
# prose, byte for byte. -o differs only where grep's leftmost-longest rule
# picks a longer match than the engines' leftmost-first one (listed below).
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
command -v grep >/dev/null && grep --version | grep -q GNU || { echo "cli dialects: GNU grep missing"; exit 1; }
export LC_ALL=C.UTF-8

t=$work/t
mkdir -p "$t/sub"
cat >"$t/code.c" <<'TEXT'
#include <stdio.h>
int main(int argc, char **argv) {
  if (errno == EINTR || errno == EAGAIN) return 1;
  fcntl(fd, F_SETFL, O_NONBLOCK); kill(pid, SIGKILL);
  uint32_t value = 2024; uint64_t big = 123456789;
  pthread_mutex_lock(&lock);
}
void foo(void) { foo_bar(); foobar(); }
struct point { int x; int y; };
#define PM_SUSPEND_MAX 3
a.b a+b a*b a?b a|b a{2}b (x) [y] {z} \back
date 2023-11-05, aaa aab abb, abcabc
TEXT
cat >"$t/sub/prose.txt" <<'TEXT'
Café au lait, CAFÉ NOIR, café crème
ÉCOLE école Écolier
Ελληνικά και ελληνικά
the end, foo at the end
TEXT

# flags | pattern (the fields are split at the first '|').
cases=(
  "|main"
  "|a.n"
  "|fo\\(o\\|x\\)"
  "|\\(void\\|int\\) main"
  "|[0-9]\\{4\\}"
  "|[0-9]\\{2,\\}-[0-9]\\{2\\}"
  "|a\\{,2\\}b"
  "|ab\\+c"
  "|colou\\?r"
  "|^int"
  "|;\$"
  "|a^b"
  "|a\$b"
  "|*b"
  "|a\\*b"
  "|a+b"
  "|a?b"
  "|a|b"
  "|(x)"
  "|{z}"
  "|a{2}b"
  "|\\\\back"
  "|[[:upper:]]\\{3,\\}"
  "|[]x]"
  "|[\\]"
  "|\\bfoo\\b"
  "|\\<foo"
  "|foo\\>"
  "|\\(ab\\)\\1"
  "|\\(a\\)\\1b"
  "|café"
  "-i|café"
  "-i|école"
  "-i|ελληνικά"
  "-w|foo"
  "-w|foo.*"
  "-wi|CAFÉ"
  "-E|(void|int) main"
  "-E|(foo|bar)_"
  "-E|[0-9]{4}-[0-9]{2}"
  "-E|[0-9]{,2}"
  "-E|a{2}b"
  "-E|{z}"
  "-E|a{x"
  "-E|O_NONBLOCK|SIGKILL|EINTR"
  "-E|\\b[A-Z][A-Z0-9_]+_SUSPEND\\b"
  "-E|\\w+_MAX"
  "-E|pthread_mutex_[a-z]+\\("
  "-E|^(int|void)"
  "-E|\\<foo\\>"
  "-E|(ab)\\1"
  "-E|+a"
  "-E|a|*b"
  "-E|x)"
  "-E|a.b|a\\+b"
  "-Ei|É(cole|COLE)"
  "-Ew|foo|bar"
  "-F|a.b"
  "-F|(x)"
  "-Fi|CAFÉ"
  "-P|(?<=foo)_bar"
  "-P|foo(?!bar)"
  "-P|(\\w)\\1"
  "-P|\\d{4}"
  "-P|a++b"
  "-Pi|ÉCOLE"
  "-Pw|foo"
)
for entry in "${cases[@]}"; do
  flags=${entry%%|*}
  pattern=${entry#*|}
  read -ra f <<<"$flags"
  # (grep warns about a few spellings on standard error; the tool does not.)
  want=$(cd "$work" && grep -rn "${f[@]}" -e "$pattern" t 2>/dev/null)
  got=$(cd "$work" && "$cli" -rn "${f[@]}" -e "$pattern" t 2>&1)
  check "lines ${flags:-(basic)} $pattern" "$want" "$got"
done

# -o: the same parts, except where grep takes the longest alternative.
for entry in "-E|fo+" "|a.b" "-E|[0-9]{2,}" "-P|\\w+(?=\\()" "-E|(aa|a)b" "-i|école"; do
  flags=${entry%%|*}
  pattern=${entry#*|}
  read -ra f <<<"$flags"
  check "only-matching ${flags:-(basic)} $pattern" "$(cd "$work" && grep -rno "${f[@]}" -e "$pattern" t)" \
    "$(cd "$work" && "$cli" -rno "${f[@]}" -e "$pattern" t)"
done
# Leftmost-first: foo|foobar shows foo in foobar, where grep shows foobar.
check leftmost-first "t/code.c:8:foo
t/code.c:8:foo
t/code.c:8:foo
t/sub/prose.txt:4:foo" "$(cd "$work" && "$cli" -rno -E 'foo|foobar' t)"
check leftmost-longest-grep "t/code.c:8:foo
t/code.c:8:foo
t/code.c:8:foobar
t/sub/prose.txt:4:foo" "$(cd "$work" && grep -rno -E 'foo|foobar' t)"

# Errors: grep's and the tool's words differ; both refuse with status 2.
for entry in "|a\\{1" "|\\(a" "-E|(a" "-E|[a" "-P|(?<" "|a\\"; do
  flags=${entry%%|*}
  pattern=${entry#*|}
  read -ra f <<<"$flags"
  (cd "$work" && "$cli" "${f[@]}" -e "$pattern" t >/dev/null 2>&1)
  check "refused ${flags:-(basic)} $pattern" 2 "$?"
done
check refused-message "tandrel-grep: Invalid pattern: missing closing parenthesis at offset 3" \
  "$(cd "$work" && "$cli" -P '(ab' t 2>&1)"
check engine-flag "t/code.c:8:void foo(void) { foo_bar(); foobar(); }" \
  "$(cd "$work" && "$cli" -rn --engine=re2 '(?i)VOID FOO' t)"
check own-language "t/code.c:11:a.b a+b a*b a?b a|b a{2}b (x) [y] {z} \\back" \
  "$(cd "$work" && "$cli" -rn --regex 'a{2}b' t)"

finish "cli dialects"
