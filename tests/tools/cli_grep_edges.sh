#!/usr/bin/env bash
# Where grep users meet the edges: counts of any size, the empty pattern
# and GREP_COLORS, each against GNU grep itself (output bytes, standard
# error with the tool's name in grep's place, and the exit status).
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
command -v grep >/dev/null && grep --version | grep -q GNU || { echo "cli grep edges: GNU grep missing"; exit 1; }

cd "$work" || exit 1
printf 'a\nb\nfoo bar foo\nctx\n\nfoo\nz\n' >f.txt

# Runs both tools with the same arguments (the tool without its default
# line numbers) and compares all they say, NULs shown as @.
same_as_grep() { # name args...
  local name=$1
  shift
  local want got
  want=$(grep "$@" 2>&1 | tr '\0' @; echo "status ${PIPESTATUS[0]}")
  got=$("$cli" -N "$@" 2>&1 | tr '\0' @ | sed 's/^tandrel-grep:/grep:/'; echo "status ${PIPESTATUS[0]}")
  check "$name" "$want" "$got"
}

# Counts as grep reads them: white space and a sign before the digits, a
# value past any integer taken as no limit; negative -m is no limit too.
for count in 99999999999999999999 2147483648 +2 ' 3' 010 -1 0x3 1k '' '1 ' -99999999999999999999; do
  same_as_grep "context-[$count]" -n -C "$count" ctx f.txt
  same_as_grep "after-[$count]" -n -A "$count" bar f.txt
  same_as_grep "before-[$count]" -n -B "$count" z f.txt
  same_as_grep "max-count-[$count]" -m "$count" foo f.txt
done
same_as_grep context-digits-huge -99999999999999999999 bar f.txt

# An empty pattern matches every line, whatever else is asked.
for flags in "" -i -c -o -n -l -H -E -F "-C1 -n" "--color=always" "--color=always -o"; do
  read -ra args <<<"$flags"
  same_as_grep "empty-pattern-[$flags]" "${args[@]}" '' f.txt
  same_as_grep "empty-pattern-e-[$flags]" "${args[@]}" -e '' f.txt
done
"$cli" -w '' f.txt >/dev/null 2>"$work/err"
check empty-pattern-word "2 tandrel-grep: -w/--word-regexp does not work with an empty pattern" "$? $(cat err)"

# GREP_COLORS as grep reads it: every capability, empty values (no escape
# at all), ne, malformed texts (what comes before the fault holds), unknown
# names; and GREP_COLOR, the older form, with its warning.
for colors in "" "ms=01;32" "mt=01;34:fn=33" "sl=1:cx=2" "sl=1;4:ms=" "fn=:ln=:se=" "ne" "ne:sl=7:ms=4" \
  "ms=01;32:fn=x:ln=33" "ms=01;32:=3:ln=33" "mc=1:mt" "rv:sl=7" "zz=1:ln=35" "ms=01;33::ln=1" "ln==1"; do
  for flags in "-n -H -C1 foo f.txt" "-o -n foo f.txt" "-c -H foo f.txt f.txt" "-l foo f.txt" \
    "-n -A1 --group-separator=XX b f.txt f.txt"; do
    read -ra args <<<"$flags"
    GREP_COLORS=$colors same_as_grep "colors-[$colors]-[$flags]" --color=always "${args[@]}"
  done
done
# --column (the tool's own) takes the line number's colour.
check colors-column $'\e[33m\e[K6\e[m\e[K\e[36m\e[K:\e[m\e[K\e[33m\e[K1\e[m\e[K\e[36m\e[K:\e[m\e[K\e[01;31m\e[Kfoo\e[m\e[K' \
  "$(GREP_COLORS=ln=33 "$cli" --color=always --column -n '^foo$' -E f.txt)"
for legacy in "1;32" "x" ""; do
  GREP_COLOR=$legacy same_as_grep "grep-color-[$legacy]" --color=always foo f.txt
  GREP_COLOR=$legacy GREP_COLORS="mt=01;34" same_as_grep "grep-color-overridden-[$legacy]" --color=always foo f.txt
  GREP_COLOR=$legacy GREP_COLORS="fn=32" same_as_grep "grep-color-beside-[$legacy]" --color=always -H foo f.txt
done
# Without colour neither variable is read (grep warns only when colouring).
GREP_COLOR="1;32" same_as_grep grep-color-no-colour --color=never foo f.txt

# Paths and lines that are not UTF-8 are printed as their bytes, as grep
# prints them (in the C locale, where it takes no byte for binary), so -lZ
# feeds xargs -0 the real names; --json keeps its U+FFFD, as JSON must.
mkdir -p bytes
printf 'caf\xe9 foo\n\xff\xfe foo\n' >"bytes/n$(printf '\xe9')me.txt"
printf 'foo\n' >"bytes/plain.txt"
for flags in "-rn foo bytes" "-r foo bytes" "-rl foo bytes" "-rlZ foo bytes" "-rc foo bytes" "-ro foo bytes" "-r --color=always foo bytes"; do
  read -ra args <<<"$flags"
  want=$(LC_ALL=C grep "${args[@]}" | tr '\0' @ | sort)
  got=$("$cli" -N "${args[@]}" | tr '\0' @ | sort)
  check "raw-bytes-[$flags]" "$want" "$got"
done
check raw-bytes-xargs "$(LC_ALL=C grep -rlZ foo bytes | xargs -0 ls 2>&1 | sort)" \
  "$("$cli" -rlZ foo bytes | xargs -0 ls 2>&1 | sort)"
check raw-bytes-json "$(printf '{"file":"bytes/n\xef\xbf\xbdme.txt","line":1,"col":6,"text":"caf\xef\xbf\xbd foo","context":[]}')" \
  "$("$cli" --json foo bytes | sort | head -1)"

# A binary file (a NUL in its first 8 KiB, after any UTF-8 mark) that
# matches is told as grep tells it, and counts as a match; -I passes it
# over; -c, -l and -q count it as any file.
mkdir -p binary
printf 'foo\0bar\nfoo again\n' >binary/a.dat
printf '\xef\xbb\xbffoo\0\n' >binary/bom.dat
printf 'no match\0\n' >binary/other.dat
printf 'foo\n' >binary/text.txt
# Its first match past what one read holds.
{ printf 'a\0\n'; head -c 300000 /dev/zero | tr '\0' x; printf '\nfoo at the end\n'; } >binary/long.dat
for flags in "foo binary/long.dat" "foo binary/a.dat" "foo binary/a.dat binary/text.txt" "-n foo binary/bom.dat binary/text.txt" \
  "-c foo binary/a.dat" "-l foo binary/a.dat" "-q foo binary/a.dat" "-o foo binary/a.dat" "-A1 foo binary/a.dat" \
  "-I foo binary/a.dat" "-I foo binary/a.dat binary/text.txt" "-s foo binary/a.dat" "-h foo binary/a.dat" \
  "-m1 foo binary/a.dat" "foo binary/other.dat" "-r foo binary" "-rI foo binary"; do
  read -ra args <<<"$flags"
  want=$(grep "${args[@]}" 2>&1 | sort; echo "status ${PIPESTATUS[0]}")
  got=$("$cli" -N "${args[@]}" 2>&1 | sed 's/^tandrel-grep:/grep:/' | sort; echo "status ${PIPESTATUS[0]}")
  check "binary-[$flags]" "$want" "$got"
done
# Under a directory -c names only the files that match (see the README).
check binary-count-tree "$(grep -rc foo binary | grep -v ':0$' | sort)" "$("$cli" -rc foo binary | sort)"
# Workers tell the binary files as the caller's thread does.
check binary-tree-threads "$(grep -r foo binary 2>&1 | sort)" \
  "$("$cli" -N -j4 -r foo binary 2>&1 | sed 's/^tandrel-grep:/grep:/' | sort)"

# A loop is a warning, as in grep (exit status unchanged); the walk's own
# limits, which grep does not have, are errors that say what was left out.
mkdir -p loop/a && printf 'hit\n' >loop/a/f && ln -sfn .. loop/a/up
same_as_grep loop-warning -R hit loop
deep=chain && for _ in $(seq 70); do deep=$deep/d; done
mkdir -p "$deep" && printf 'hit\n' >"$deep/f.txt"
cut=chain && for _ in $(seq 65); do cut=$cut/d; done
"$cli" -r hit chain >/dev/null 2>"$work/err"
check depth-limit-error "2 tandrel-grep: $cut: not searched: deeper than the depth limit (--max-depth raises it)" \
  "$? $(cat "$work/err")"
check depth-limit-raised "$(grep -r hit chain)" "$("$cli" -N --max-depth 100 -r hit chain)"

# Standard input is searched as it arrives: a matching line is printed once
# its line is complete, while the writer still holds the pipe open. The
# writer waits (a few seconds at most) for the first match to be printed
# before it writes the rest; a tool that read to the end first prints it
# only after the wait.
: >stream.out
{
  printf 'start\nERROR one\n'
  for _ in $(seq 50); do
    grep -q 'ERROR one' stream.out && break
    sleep 0.1
  done
  grep -q 'ERROR one' stream.out && echo 'printed before the end' >stream.seen
  printf 'ERROR two\n'
} | "$cli" --line-buffered ERROR >stream.out
check stdin-as-it-arrives "printed before the end" "$(cat stream.seen 2>/dev/null)"
check stdin-as-it-arrives-output $'2:ERROR one\n3:ERROR two' "$(cat stream.out)"
# Runs of lines cut where the input paused: numbers, counts and limits hold
# over the whole input, as grep gives them.
paused() { printf 'foo\nx\r\nfoo\n'; sleep 0.2; printf 'y\r\nfoo\n'; sleep 0.2; printf 'foo bar\nfoo'; }
for flags in "-n foo" "-c foo" "-m2 -n foo" "-m4 -c foo" "-l foo" "-q foo" "-H foo" "-o foo" "zzz"; do
  read -ra args <<<"$flags"
  want=$(paused | grep "${args[@]}" | tr -d '\r'; echo "status ${PIPESTATUS[1]}")
  got=$(paused | "$cli" -N "${args[@]}" | tr -d '\r'; echo "status ${PIPESTATUS[1]}")
  check "stdin-runs-[$flags]" "$want" "$got"
done
# Context reaches across runs: a run begins with the lines the run before
# ends with, and hands over the matches whose after-context it holds.
paused_context() { printf 'a\nfoo\nb\nc\n'; sleep 0.2; printf 'd\nfoo\ne\n'; sleep 0.2; printf 'foo\nf\ng\nfoo\nh\n'; sleep 0.2; printf 'foo\nfoo'; }
for flags in "-n -A1 foo" "-n -B2 foo" "-n -C1 foo" "-n -C3 foo" "-A5 --group-separator=XX foo" "-n -C2 --no-group-separator foo"; do
  read -ra args <<<"$flags"
  check "stdin-context-[$flags]" "$(paused_context | grep "${args[@]}")" "$(paused_context | "$cli" -N "${args[@]}")"
done
check stdin-context-many-runs "$(seq 1 400000 | grep -n -C2 77777)" "$(seq 1 400000 | "$cli" -n -C2 77777)"
# More than a run's worth at once: numbered on across the runs.
check stdin-many-runs "$(seq 1 400000 | grep -n 77777)" "$(seq 1 400000 | "$cli" -n 77777)"

finish "cli grep edges"
