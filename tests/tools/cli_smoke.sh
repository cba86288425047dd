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
"$cli" bogus >/dev/null 2>&1
check unknown-command-status 2 $?

finish "cli smoke"
