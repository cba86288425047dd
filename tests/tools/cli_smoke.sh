#!/usr/bin/env bash
# The command-line host end to end: output and exit status of each command.
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"

check version "1.0.0" "$("$cli" version)"

printf 'one\r\ntwo\r\nthree\r\n' >"$work/a.txt"
check read-range $'2: two\n3: three' "$("$cli" read "$work/a.txt" 2 3)"
"$cli" read "$work/a.txt" 3 2 >/dev/null 2>"$work/err"
check read-reversed-status 1 $?
check read-reversed-message "tandrel-grep: start_line (3) must be <= end_line (2)" "$(cat "$work/err")"
"$cli" read "$work/missing.txt" 2>"$work/err" >/dev/null
check read-missing-status 1 $?
check read-missing-message "tandrel-grep: Cannot open file '$work/missing.txt': No such file or directory" "$(cat "$work/err")"
check version-flag "tandrel-grep 1.0.0" "$("$cli" -V)"
"$cli" --help >"$work/help"
check help-status 0 $?
check help-usage "Usage: tandrel-grep [OPTION]... PATTERN [PATH]..." "$(head -1 "$work/help")"
# Any other first word is a pattern, searched for in standard input.
check pattern-not-command "(standard input):1:bogus" "$(printf 'bogus\n' | "$cli" -H bogus)"
check command-word-as-pattern "read it" "$(printf 'read it\n' | "$cli" -N -e read)"

# Output that cannot be written is an error, as in grep: never exit 0.
printf 'one\n' >"$work/w.txt"
for args in "one $work/w.txt" "--json one $work/w.txt" "--report one $work/w.txt" "read $work/w.txt" \
  "version" "--help"; do
  # shellcheck disable=SC2086
  "$cli" $args >/dev/full 2>"$work/err"
  check "full-stdout-status $args" 2 $?
  # The reason is known only when the last flush is the one that failed.
  check "full-stdout-message $args" "tandrel-grep: write error" "$(head -c 25 "$work/err")"
done

# Output leaves in large blocks, not a write per line; --line-buffered
# sends each line as it is printed. (Counted by strace on the tool's own
# writes to its standard output, which is a pipe.)
for f in 1 2 3; do seq 1 3000 | sed 's/$/ hit/' >"$work/blocks$f.txt"; done
writes() {
  strace -f -qq -e trace=write -e signal=none -o "$work/trace" "$cli" "$@" "$work"/blocks?.txt | cat >/dev/null
  grep -c '^[0-9]* *write(1,' "$work/trace"
}
lines=$("$cli" hit "$work"/blocks?.txt | wc -l) bytes=$("$cli" hit "$work"/blocks?.txt | wc -c)
check output-lines 9000 "$lines"
check output-blocks $(( (bytes + 65535) / 65536 )) "$(writes hit)"
check output-blocks-threads $(( (bytes + 65535) / 65536 )) "$(writes -j4 hit)"
check output-line-buffered "$lines" "$(writes --line-buffered hit)"

finish "cli smoke"
