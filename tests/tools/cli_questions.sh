#!/usr/bin/env bash
# grep's line and file questions, the tool against GNU grep with the same
# flags on fixture trees: inverted and whole-line matches, files without a
# match, several patterns and pattern files, per-file -m, -r and -R over
# links, --max-depth against find -maxdepth, files that cannot be read,
# binary files as text; file types against ripgrep where it is installed.
# The output must be the same bytes (NULs shown as @).
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
command -v grep >/dev/null && grep --version | grep -q GNU || { echo "cli questions: GNU grep missing"; exit 1; }

t=$work/t
mkdir -p "$t/sub/deep" "$t/docs"
printf 'foo at the start\nnothing\nfoo foo twice, Foo\nfoobar is not a word\nfoo\nbar\nend\n' >"$t/a.txt"
printf 'int foo(void);\n\nint bar(void);\nFOO\n' >"$t/b.c"
printf 'no match here\n' >"$t/none.txt"
printf 'x\nFOO upper\ny\nfoo lower\nbar\n' >"$t/sub/c.c"
printf -- '-foo with a dash\nlast foo\n' >"$t/sub/deep/d.md"
printf 'foo\nfoo\nfoo\n' >"$t/docs/e.txt"
printf 'foo\nbaz\n' >"$work/two.pat"
: >"$work/empty.pat"

# name | flags for both tools (run in $work as grep -F FLAGS)
cases=(
  "invert|-rn -v foo t"
  "invert-count|-c -v foo t/a.txt"
  "invert-context|-n -v -C1 foo t/a.txt"
  "invert-max|-n -v -m2 foo t/a.txt"
  "invert-ignore-case|-rn -vi foo t"
  "line-match|-rn -x foo t"
  "line-match-ignore-case|-rn -xi FOO t"
  "line-match-several|-rn -x -e foo -e bar t"
  "line-match-invert|-rn -xv foo t"
  "files-without-match|-rL foo t"
  "files-without-match-invert|-rL -v foo t"
  "files-without-match-file|-L zzz t/a.txt"
  "two-patterns|-rn -e foo -e bar t"
  "two-patterns-word|-rn -w -e foo -e bar t"
  "two-patterns-only|-rno -e foo -e oo t"
  "pattern-with-break|-rn $'foo\nbar' t"
  "pattern-file|-rn -f two.pat t"
  "pattern-file-and-e|-rn -f two.pat -e nothing t"
  "pattern-file-empty|-rn -f empty.pat t"
  "pattern-file-empty-invert|-n -v -f empty.pat t/a.txt"
  "empty-among-several|-n -e zzz -e '' t/a.txt"
  "max-count-per-file|-rn -m1 foo t"
  "max-count-per-file-two|-rn -m2 -i foo t"
  "max-count-files|-rl -m1 foo t"
)
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  flags=${entry#*|}
  eval "args=($flags)"
  want=$(cd "$work" && grep -F "${args[@]}" | tr "\\0" @; echo "status ${PIPESTATUS[0]}")
  got=$(cd "$work" && "$cli" -F "${args[@]}" | tr "\\0" @; echo "status ${PIPESTATUS[0]}")
  check "$name" "$want" "$got"
done

# The same in grep's basic syntax, which an engine serves.
for flags in "-rn -e 'fo*' -e 'ba[rz]' t" "-rn -x -e 'fo*' -e bar t" "-rn -v -e 'fo*' t" "-rnL 'b.r' t"; do
  eval "args=($flags)"
  check "basic $flags" "$(cd "$work" && grep "${args[@]}")" "$(cd "$work" && "$cli" "${args[@]}")"
done

# A list of 500 words out of the system headers over a few headers.
words=$work/words.pat
cat /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h | grep -oE '[A-Za-z_]{4,}' | sort -u |
  head -500 >"$words"
check words-500-count 500 "$(wc -l <"$words" | tr -d ' ')"
for flags in "-n -f $words" "-n -w -f $words" "-n -i -f $words" "-c -v -f $words" "-n -x -f $words"; do
  read -ra args <<<"$flags"
  check "words $flags" "$(grep -F "${args[@]}" /usr/include/stdio.h /usr/include/wchar.h)" \
    "$("$cli" -F "${args[@]}" /usr/include/stdio.h /usr/include/wchar.h)"
done

# -r does not follow the links it meets, -R does; a root that is a link
# is followed by both.
l=$work/links
mkdir -p "$l/tree" "$work/away"
printf 'foo away\n' >"$work/away/f.txt"
printf 'foo here\n' >"$l/tree/h.txt"
ln -s "$work/away" "$l/tree/dirlink"
ln -s "$work/away/f.txt" "$l/tree/filelink.txt"
ln -s "$l/tree" "$l/rootlink"
# (Not -R over links/: the library enters a directory once, under the first
# path that reaches it, where grep -R enters links/tree twice.)
for flags in "-rn foo links/tree" "-Rn foo links/tree" "-rn foo links/rootlink" "-Rn foo links/rootlink" \
  "-rl foo links"; do
  read -ra args <<<"$flags"
  check "links $flags" "$(cd "$work" && grep "${args[@]}" | sort)" "$(cd "$work" && "$cli" "${args[@]}" | sort)"
done

# --max-depth N takes what find -maxdepth N finds.
for n in 1 2 3; do
  check "max-depth $n" "$(cd "$work" && find t -maxdepth "$n" -type f | sort)" \
    "$(cd "$work" && "$cli" -rl --max-depth "$n" -e '' t | sort)"
done
check max-depth-0 "" "$(cd "$work" && "$cli" -rl --max-depth 0 -e '' t)"

# --max-filesize: bigger files are passed over.
check max-filesize "t/docs/e.txt
t/none.txt" "$(cd "$work" && "$cli" -rl --max-filesize 20 -e '' t | sort)"
check max-filesize-k "$(cd "$work" && "$cli" -rl -e '' t | sort)" "$(cd "$work" && "$cli" -rl --max-filesize 1K -e '' t | sort)"

# What cannot be read: the message grep prints, exit status 2 (with -s too,
# as grep has it), the other files still searched.
e=$work/errors
mkdir -p "$e"
printf 'foo\n' >"$e/ok.txt"
ln -s "$e/missing" "$e/broken.txt"
ln -s /proc/self/mem "$e/mem.txt" # opens, then every read fails
for flags in "-R foo errors" "-r foo errors" "-Rs foo errors" "-R foo errors/broken.txt"; do
  read -ra args <<<"$flags"
  (cd "$work" && grep "${args[@]}" >"$work/want.out" 2>"$work/want.err")
  want_status=$?
  (cd "$work" && "$cli" -N "${args[@]}" >"$work/got.out" 2>"$work/got.err")
  got_status=$?
  check "errors-status $flags" "$want_status" "$got_status"
  check "errors-output $flags" "$(cat "$work/want.out")" "$(cat "$work/got.out")"
  check "errors-message $flags" "$(sed 's/^grep:/tandrel-grep:/' "$work/want.err" | sort)" "$(sort "$work/got.err")"
done
if [[ $(id -u) -ne 0 ]]; then # root reads anything
  mkdir -p "$e/locked" && printf 'foo\n' >"$e/locked/f.txt" && chmod 000 "$e/locked/f.txt" "$e/locked"
  (cd "$work" && grep -r foo errors 2>"$work/want.err")
  (cd "$work" && "$cli" -N -r foo errors 2>"$work/got.err")
  check errors-unreadable "$(sed 's/^grep:/tandrel-grep:/' "$work/want.err" | sort)" "$(sort "$work/got.err")"
  chmod 755 "$e/locked"
fi

# -a: a file with NUL bytes is searched as text, its NULs printed as they are.
printf 'a\0foo\nfoo\0b\nbar\n' >"$work/nul.bin"
for flags in "-n -a foo nul.bin" "-n --text -v foo nul.bin" "-c -a foo nul.bin" "-n --binary-files=text -o foo nul.bin"; do
  read -ra args <<<"$flags"
  check "text $flags" "$(cd "$work" && grep "${args[@]}" | tr '\0' @)" "$(cd "$work" && "$cli" "${args[@]}" | tr '\0' @)"
done
check text-default-skipped "" "$(cd "$work" && "$cli" foo nul.bin)"

# File types as ripgrep names them.
y=$work/types
mkdir -p "$y/src"
for name in a.c b.h c.cpp d.hpp e.py f.sh Makefile GNUmakefile CMakeLists.txt g.cmake h.md i.json j.yaml k.yml \
  l.txt m.rs n.go o.js p.ts q.java r.rb s.toml Cargo.lock t.xml u.html v.css src/w.c src/x.py; do
  printf 'hit\n' >"$y/$name"
done
check type-list-has-40 1 "$([[ $("$cli" --type-list | wc -l) -ge 40 ]] && echo 1)"
check type-list-line "c: *.[chH], *.[chH].in, *.cats" "$("$cli" --type-list | grep '^c:')"
if command -v rg >/dev/null; then
  for flags in "-t c" "-t cpp" "-t py" "-t make" "-t cmake" "-t sh" "-t md" "-t json" "-t yaml" "-t rust" \
    "-t go" "-t js" "-t ts" "-t java" "-t ruby" "-t toml" "-t xml" "-t html" "-t css" "-t txt" "-t c -t py" \
    "-T c" "-T c -T py" "-t c -T h"; do
    read -ra args <<<"$flags"
    check "types $flags" "$(cd "$work" && rg -l "${args[@]}" hit types | sort)" \
      "$(cd "$work" && "$cli" -rl "${args[@]}" hit types | sort)"
  done
else
  echo "cli questions: rg missing, types checked against the table only"
fi
(cd "$work" && "$cli" -t nope hit types >/dev/null 2>"$work/err")
check type-unknown-status 2 $?
check type-unknown-message "tandrel-grep: Unknown file type: nope" "$(cat "$work/err")"

finish cli_questions
