#!/usr/bin/env bash
# The command-line edits end to end: replace, insert, delete and batch,
# their output, exit status and the files they leave.
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
five() { printf 'a\nb\nc\nd\ne\n' >"$1"; }
f=$work/f.txt

# replace: text as an argument, from standard input, empty, and an insertion.
five "$f"
"$cli" replace "$f" 2 3 'x' >"$work/out"
check replace-arg-status 0 $?
check replace-arg-output "" "$(cat "$work/out")"
check replace-arg-file $'a\nx\nd\ne' "$(cat "$f")"

five "$f"
printf 'x\r\ny\n' | "$cli" replace "$f" 5 5 -
check replace-stdin-status 0 $?
check replace-stdin-file-end $'a\nb\nc\nd\nx\ny\n.' "$(cat "$f"; echo .)"

five "$f"
"$cli" replace "$f" 1 4 ''
check replace-empty-deletes 'e' "$(cat "$f")"

five "$f"
"$cli" replace "$f" 3 2 $'x\ny'
check replace-insert $'a\nb\nx\ny\nc\nd\ne' "$(cat "$f")"

# insert before a line, at the end, from standard input; delete a range.
five "$f"
"$cli" insert "$f" 1 'top' >"$work/out"
check insert-status 0 $?
check insert-output "" "$(cat "$work/out")"
"$cli" insert "$f" 7 'end'
check insert-first-and-append $'top\na\nb\nc\nd\ne\nend' "$(cat "$f")"
printf 'in\n' | "$cli" insert "$f" 3 -
check insert-stdin $'top\na\nin\nb' "$(head -4 "$f")"
# Lines that do not exist are refused with the file's line count, status
# 2, the file untouched: below 1 (the smallest int too), a start past the
# last line, an insertion past one after it. An end past the last line
# stops there; an end below the start inserts, as in the library.
refusals=(
  "insert 0 x|line numbers start at 1, not 0"
  "insert -2147483648 x|line numbers start at 1, not -2147483648"
  "insert 7 x|cannot insert before line 7 of '$f', which has 5 lines (6 appends)"
  "replace 0 2 x|line numbers start at 1, not 0"
  "replace 2 -1 x|line numbers start at 1, not -1"
  "replace 6 6 x|line 6 is past the end of '$f', which has 5 lines"
  "replace 9 12 x|line 9 is past the end of '$f', which has 5 lines"
  "replace 7 6 x|cannot insert before line 7 of '$f', which has 5 lines (6 appends)"
  "delete 0 1|line numbers start at 1, not 0"
  "delete 9 9|line 9 is past the end of '$f', which has 5 lines"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r args message <<<"$refusal"
  read -ra words <<<"$args"
  five "$f"
  "$cli" "${words[0]}" "$f" "${words[@]:1}" 2>"$work/err"
  check "refused-$args-status" 2 $?
  check "refused-$args-message" "tandrel-grep: $message" "$(cat "$work/err")"
  check "refused-$args-untouched" $'a\nb\nc\nd\ne' "$(cat "$f")"
done
: >"$work/empty.txt"
"$cli" replace "$work/empty.txt" 1 1 x 2>"$work/err"
check refused-empty-file "2 tandrel-grep: line 1 is past the end of '$work/empty.txt', which has 0 lines" \
  "$? $(cat "$work/err")"
"$cli" insert "$work/empty.txt" 1 x
check insert-into-empty-file 'x' "$(cat "$work/empty.txt")"
five "$f"
"$cli" replace "$f" 4 9 x && "$cli" delete "$f" 3 2147483647
check end-past-the-last-line-stops-there $'a\nb' "$(cat "$f")"
five "$f"
"$cli" replace "$f" 6 5 x
check replace-end-below-start-appends $'a\nb\nc\nd\ne\nx' "$(cat "$f")"
five "$f"
"$cli" delete "$f" 2 4
check delete-range $'a\ne' "$(cat "$f")"
"$cli" delete "$f" 2 1 2>/dev/null
check delete-reversed-status 2 $?
"$cli" delete "$f" 2 2>/dev/null
check delete-missing-end-status 2 $?
check delete-usage-untouched $'a\ne' "$(cat "$f")"

printf 'one\r\ntwo\r\nthree' >"$f"
"$cli" replace "$f" 2 2 'TWO'
check replace-keeps-crlf-adds-final-break $'one\r\nTWO\r\nthree\r\n.' "$(cat "$f"; echo .)"

printf '\xef\xbb\xbfone\n' >"$f"
"$cli" replace "$f" 2 1 'two'
check replace-keeps-bom "efbbbf6f6e650a74776f0a" "$(od -An -tx1 "$f" | tr -d ' \n')"

# Each edit command on CRLF, UTF-16 LE and UTF-16 BE files: the encoding,
# its byte-order mark and the line ending stay; search reads them decoded.
u16() { # bom-bytes iconv-charset text
  { printf "$1"; printf '%s' "$3" | iconv -f UTF-8 -t "$2"; } >"$f"
}
hex() { od -An -tx1 "$1" | tr -d ' \n'; }
printf 'one\r\ntwo\r\nthree\r\n' >"$f"
"$cli" insert "$f" 2 'mid' && "$cli" delete "$f" 1 1 && "$cli" replace "$f" 3 3 'THREE'
check crlf-edits $'mid\r\ntwo\r\nTHREE\r\n.' "$(cat "$f"; echo .)"
check crlf-search "$f:2:two" "$("$cli" -H two "$f")"
for kind in "\xff\xfe|UTF-16LE" "\xfe\xff|UTF-16BE"; do
  IFS='|' read -r bom charset <<<"$kind"
  u16 "$bom" "$charset" $'one\r\ntwo\r\nthree\r\n'
  "$cli" insert "$f" 4 'four' && "$cli" delete "$f" 1 1 && printf 'TWO' | "$cli" replace "$f" 1 1 -
  expected=$work/expected
  { printf "$bom"; printf 'TWO\r\nthree\r\nfour\r\n' | iconv -f UTF-8 -t "$charset"; } >"$expected"
  check "$charset-edits" "$(hex "$expected")" "$(hex "$f")"
  check "$charset-search" "2:three" "$("$cli" three "$f")"
  check "$charset-read" $'1: TWO\n2: three\n3: four' "$("$cli" read "$f")"
done

# replace failures: message on stderr, status 1, nothing created or changed.
"$cli" replace "$work/missing.txt" 1 1 x 2>"$work/err"
check replace-missing-status 1 $?
check replace-missing-message "tandrel-grep: Cannot open file '$work/missing.txt': No such file or directory" \
  "$(cat "$work/err")"
[[ -e "$work/missing.txt" ]] && check replace-missing-not-created absent present

five "$f"
printf '\xff\xfea\x00\n\x00' >"$work/u16.txt"
"$cli" replace "$work/u16.txt" 1 1 $'x\xc3' 2>"$work/err"
check replace-utf16-bad-text-status 1 $?
check replace-utf16-bad-text-message \
  "tandrel-grep: Cannot edit '$work/u16.txt': the new text for lines 1-1 is not valid UTF-8, which a UTF-16 file needs" \
  "$(cat "$work/err")"
check replace-utf16-untouched "fffe61000a00" "$(od -An -tx1 "$work/u16.txt" | tr -d ' \n')"

"$cli" replace "$f" two 3 x >/dev/null 2>&1
check replace-bad-number-status 2 $?
"$cli" replace "$f" 1 >/dev/null 2>&1
check replace-missing-args-status 2 $?
# Leaving TEXT out is refused: an empty standard input must not delete lines.
"$cli" replace "$f" 1 2 </dev/null >/dev/null 2>&1
check replace-missing-text-status 2 $?
"$cli" insert "$f" 1 </dev/null >/dev/null 2>&1
check insert-missing-text-status 2 $?
check replace-usage-untouched $'a\nb\nc\nd\ne' "$(cat "$f")"

# batch: from a file and from standard input.
five "$f"
five "$work/g.txt"
printf '{"edits":[{"file":"%s","start_line":1,"new_text":"A"},{"file":"%s","start_line":5,"end_line":4,"new_text":"D2"}]}' \
  "$f" "$f" >"$work/batch.json"
check batch-file-report '{"success":true,"files_modified":1,"total_edits":2,"errors":[]}' \
  "$("$cli" batch "$work/batch.json")"
check batch-file-status 0 $?
check batch-file-result $'A\nb\nc\nd\nD2\ne' "$(cat "$f")"

check batch-stdin-report '{"success":true,"files_modified":1,"total_edits":1,"errors":[]}' \
  "$(printf '[{"file_path":"%s","start_line":2}]' "$work/g.txt" | "$cli" batch)"
check batch-stdin-result $'a\nc\nd\ne' "$(cat "$work/g.txt")"

# batch failures: the report on stdout, the last error on stderr, status 1.
five "$f"
out=$(printf '[{"file":"%s","start_line":2,"end_line":3},{"file":"%s","start_line":3,"end_line":4},{"file":"%s"}]' \
  "$f" "$f" "$work/g.txt" | "$cli" batch 2>"$work/err")
check batch-overlap-status 1 $?
check batch-overlap-report \
  "{\"success\":false,\"files_modified\":1,\"total_edits\":3,\"errors\":[\"$f: Overlapping edit ranges in '$f': lines 2-3 and 3-4\"]}" \
  "$out"
check batch-overlap-message "tandrel-grep: Overlapping edit ranges in '$f': lines 2-3 and 3-4" "$(cat "$work/err")"
check batch-overlap-untouched $'a\nb\nc\nd\ne' "$(cat "$f")"
check batch-other-file-changed $'c\nd\ne' "$(cat "$work/g.txt")"

out=$(printf '[1,]' | "$cli" batch 2>"$work/err")
check batch-invalid-status 1 $?
check batch-invalid-report '{"success":false,"files_modified":0,"total_edits":0,"errors":["Invalid JSON"]}' "$out"
check batch-invalid-message "tandrel-grep: Invalid JSON in batch instructions" "$(cat "$work/err")"

out=$("$cli" batch </dev/null 2>/dev/null)
check batch-empty-report '{"success":false,"files_modified":0,"total_edits":0,"errors":["Empty input"]}' "$out"

# A NUL byte would cut the instructions short; the host refuses them whole.
printf '[]\0[{"file":"%s"}]' "$f" | "$cli" batch >/dev/null 2>&1
check batch-nul-status 2 $?
check batch-nul-untouched $'a\nb\nc\nd\ne' "$(cat "$f")"

"$cli" batch "$work/no-such.json" >/dev/null 2>"$work/err"
check batch-missing-file-status 1 $?
# A FILE that cannot be read is reported like a missing one, not a crash.
"$cli" batch "$work" >/dev/null 2>"$work/err"
check batch-directory-status 1 $?
check batch-directory-message "tandrel-grep: $work: Is a directory" "$(cat "$work/err")"
"$cli" batch a b >/dev/null 2>&1
check batch-too-many-args-status 2 $?

finish "cli edit"
