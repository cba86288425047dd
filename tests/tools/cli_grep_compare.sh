#!/usr/bin/env bash
# The human output checked against GNU grep itself: the same search, the
# same flags, the same bytes, wherever the two tools mean the same thing
# (literal patterns, LF files, a tree without the directories the library
# skips). Then exit statuses and messages, and colour on a terminal.
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
command -v grep >/dev/null && grep --version | grep -q GNU || { echo "cli grep compare: GNU grep missing"; exit 1; }

t=$work/t
mkdir -p "$t/sub/deep" "$t/docs"
printf 'foo at the start\nnothing\nfoo foo twice, Foo\nfoobar is not a word\n_foo neither\n(foo) is\nend\n' >"$t/a.txt"
printf 'int foo(void);\n\n\n\n\nint bar(void);\nint foo2(void);\n' >"$t/b.c"
printf 'no match here\n' >"$t/none.txt"
printf 'x\nFOO upper\ny\nz\nw\nv\nfoo lower\n' >"$t/sub/c.c"
printf -- '-foo with a dash\nlast foo\n' >"$t/sub/deep/d.md"
printf 'foo\nfoo\nfoo\n' >"$t/docs/e.txt"
# A line longer than the tool's output buffer, between short ones.
mkdir -p "$work/long"
{ printf 'foo short\n'; head -c 70000 /dev/zero | tr '\0' a; printf 'foo'; head -c 70000 /dev/zero | tr '\0' b
  printf '\nlast foo\n'; } >"$work/long/l.txt"

# name | flags for both tools | extra flags for the tool only
# Each runs as: tandrel-grep FLAGS EXTRA and grep -r -F FLAGS, in $work.
cases=(
  "recursive|-rn foo t|"
  "ignore-case|-n -i FOO t|"
  "word|-n -w foo t|"
  "word-ignore-case|-n -wi foo t|"
  "no-line-number|foo t/a.txt|-N"
  "files-with-matches|-l foo t|"
  "files-null|-lZ foo t|"
  "count-files|-c foo t/a.txt t/none.txt t/b.c|"
  "context-1|-n -C1 foo t|"
  "context-attached|-n -C2 foo t/b.c|"
  "context-long|-n --context=2 foo t/b.c|"
  "context-digits|-n -1 foo t/sub/c.c|"
  "after-2|-n -A2 foo t|"
  "before-1|-n -B1 foo t|"
  "after-before|-n -A1 -B3 foo t|"
  "context-largest|-n -A2147483647 foo t/a.txt|"
  "context-largest-both|-n -C2147483647 foo t/a.txt|"
  "group-separator|-n -C1 --group-separator=XX foo t|"
  "no-group-separator|-n -C1 --no-group-separator foo t|"
  "long-line|-n foo long/l.txt t/a.txt|"
  "long-line-null|-nZ -C1 foo long/l.txt t/a.txt|"
  "include|-n --include=*.c foo t|"
  "include-two|-n --include=*.c --include=*.md foo t|"
  "exclude|-n --exclude=*.txt foo t|"
  "exclude-dir|-n --exclude-dir=deep foo t|"
  "several-paths|-n foo t/a.txt t/sub t/b.c|"
  "no-filename|-n -h foo t|"
  "with-filename|-n -H foo t/a.txt|"
  "max-count-file|-n -m2 foo t/a.txt|"
  "regexp-flag|-n -e -foo t|"
  "double-dash|-n -- -foo t/sub/deep/d.md|"
  "flags-after-pattern|foo t/b.c -n -i|"
  "trailing-slash|-n foo t/sub/|"
  "label|-n -H --label=input foo -|"
  "only-matching|-o -n foo t|"
  "only-matching-word-context|-on -w -C2 foo t/a.txt|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name flags extra <<<"$entry"
  read -ra args <<<"$flags"
  read -ra more <<<"$extra"
  want=$(cd "$work" && grep -r -F "${args[@]}" <"$t/a.txt" | tr "\\0" @)
  got=$(cd "$work" && "$cli" "${args[@]}" "${more[@]}" <"$t/a.txt" | tr "\\0" @)
  check "$name" "$want" "$got"
done

# -c over a tree: grep also lists the files without a match; the tool names
# only the files that match.
check count-tree "$(cd "$work" && grep -rc foo t | grep -v ':0$')" "$(cd "$work" && "$cli" -c foo t)"

# Standard input: alone, by '-', and among other paths.
check stdin-implicit "$(grep -n foo <"$t/a.txt")" "$("$cli" foo <"$t/a.txt")"
check stdin-dash "$(cd "$work" && grep -n foo - t/b.c <"$t/a.txt")" \
  "$(cd "$work" && "$cli" foo - t/b.c <"$t/a.txt")"
check stdin-count "$(grep -c foo <"$t/a.txt")" "$("$cli" -c foo <"$t/a.txt")"
check stdin-json '{"file":"(standard input)","line":2,"col":1,"text":"b","context":[]}' \
  "$(printf 'a\nb\n' | "$cli" --json b)"
ls "${TMPDIR:-/tmp}"/tandrel-grep-* >/dev/null 2>&1 && check stdin-copy-removed absent present

# Exit statuses and messages: name | arguments | status | standard error
statuses=(
  "match|foo t/a.txt|0|"
  "no-match|zzz t/a.txt|1|"
  "missing|foo t/nosuch|2|tandrel-grep: t/nosuch: No such file or directory"
  "missing-and-match|foo t/nosuch t/a.txt|2|tandrel-grep: t/nosuch: No such file or directory"
  "missing-silent|-s foo t/nosuch t/a.txt|2|"
  "quiet-match|-q foo t/a.txt|0|"
  "quiet-no-match|-q zzz t/a.txt|1|"
  "quiet-match-despite-error|-q foo t/nosuch t/a.txt|0|tandrel-grep: t/nosuch: No such file or directory"
  "max-count-zero|-m0 foo t/a.txt|1|"
  "word-own-language|--regex -w foo t|2|tandrel-grep: -w/--word-regexp does not work with --regex (the library's own language)"
  "bad-context|-C x foo t|2|tandrel-grep: x: invalid context length argument"
  "unknown-flag|-k foo t|2|tandrel-grep: invalid option -- 'k'
Usage: tandrel-grep [OPTION]... PATTERN [PATH]...
Try 'tandrel-grep --help' for more information."
  "bad-color|--color=pink foo t|2|tandrel-grep: invalid argument 'pink' for '--color': valid arguments are 'always', 'never', 'auto'"
)
# A line that is not UTF-8.
printf 'caf\xe9 foo\n' >"$work/latin1.txt"
statuses+=("not-utf8|foo latin1.txt|0|"
  "not-utf8-count|-c foo latin1.txt|0|"
  "not-utf8-list|-l foo latin1.txt|0|")
mkdir -p "$t/locked" && printf 'foo\n' >"$t/locked/f.txt" && chmod 000 "$t/locked/f.txt"
if [[ ! -r "$t/locked/f.txt" ]]; then # root reads anything
  statuses+=("unreadable|foo t/locked/f.txt|2|tandrel-grep: t/locked/f.txt: Permission denied")
fi
for entry in "${statuses[@]}"; do
  IFS='|' read -r name argline status message <<<"$entry"
  message=${entry#*|*|*|}
  read -ra args <<<"$argline"
  (cd "$work" && "$cli" "${args[@]}" >/dev/null 2>"$work/err" </dev/null)
  check "status-$name" "$status" "$?"
  check "stderr-$name" "$message" "$(cat "$work/err")"
done
chmod 644 "$t/locked/f.txt"
check not-utf8-count-output 1 "$(cd "$work" && "$cli" -c foo latin1.txt)"
check not-utf8-list-output latin1.txt "$(cd "$work" && "$cli" -l foo latin1.txt)"
# Printed as its bytes, as grep prints it.
check not-utf8-output "$(printf 'caf\xe9 foo')" "$(cd "$work" && "$cli" foo latin1.txt | sed 's/^[0-9]*://')"

# Colour: on a terminal by default, not in a pipe, not with NO_COLOR.
on_tty() { script -qec "$1" /dev/null </dev/null | tr -d '\r'; }
# Every match of a line is highlighted (the library's "submatches").
for flags in "-l foo t" "-c foo t/a.txt t/b.c" "-n -A1 foo t/sub" "-n foo t/a.txt" "-n -i -C1 FOO t" \
  "-n -w foo t/a.txt" "-on -i foo t"; do
  check "color-auto-tty $flags" "$(on_tty "cd '$work' && grep -r --color=always -F $flags")" \
    "$(on_tty "cd '$work' && '$cli' $flags")"
done
# A pattern both languages read alike.
check color-regex "$(cd "$work" && grep --color=always -n -E 'o+ ' t/a.txt)" \
  "$(cd "$work" && "$cli" --color=always -E 'o+ ' t/a.txt)"
check column $'1:1:foo at the start\n3:1:foo foo twice, Foo\n4:1:foobar is not a word\n5:2:_foo neither\n6:2:(foo) is' \
  "$(cd "$work" && "$cli" --column foo t/a.txt)"
# Line numbers and columns of every width, as grep writes them.
seq 1 150000 | sed 's/^\(.*7\)$/x foo \1/' >"$work/numbers.txt"
check numbers "$(grep -n foo "$work/numbers.txt")" "$("$cli" -n foo "$work/numbers.txt")"
check numbers-column "$(grep -n foo "$work/numbers.txt" | sed 's/:/:3:/')" "$("$cli" --column foo "$work/numbers.txt")"
check color-no-color "$(cd "$work" && grep -n foo t/a.txt)" \
  "$(on_tty "cd '$work' && NO_COLOR=1 '$cli' foo t/a.txt")"
check color-pipe "$(cd "$work" && grep -n foo t/a.txt)" "$(cd "$work" && "$cli" foo t/a.txt)"
# With no path on a terminal: the working directory, named as grep -r does.
check implicit-root "$(on_tty "cd '$t/sub' && grep -rn foo")" "$(on_tty "cd '$t/sub' && NO_COLOR=1 '$cli' foo")"
# With -r, as in grep, even when standard input is not a terminal.
check implicit-root-recursive "$(cd "$t/sub" && grep -rn foo </dev/null)" "$(cd "$t/sub" && "$cli" -r foo </dev/null)"

finish "cli grep compare"
