#!/usr/bin/env bash
# tandrel-grep sub end to end: the diff first, files written only with
# --write and then as sed writes them, --expect, the undo file, and
# batch --dry-run.
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
fill() { # DIR
  rm -rf "$1"
  mkdir -p "$1/src/deep"
  printf 'alpha=1 beta=22\nno digits here\n' >"$1/a.txt"
  printf 'x=7;\r\ny=8;\r\n' >"$1/src/b.c"
  printf 'gamma=3\n' >"$1/src/deep/c.h"
}
snapshot() { (cd "$1" && find . -type f | sort | xargs sha256sum); }

# Without --write (and no terminal): the diff only, nothing written.
fill "$work/t"
fill "$work/peer"
before=$(snapshot "$work/t")
(cd "$work/t" && "$cli" sub -E '([a-z]+)=([0-9]+)' '$2=$1' . >"$work/diff" </dev/null)
check preview-status 0 $?
check preview-wrote-nothing "$before" "$(snapshot "$work/t")"
grep -qx -- "--- a/./a.txt" "$work/diff"
check preview-header 0 $?

# The diff applied with patch gives what --write writes, which is what sed
# writes.
cp -r "$work/t" "$work/patched"
(cd "$work/patched" && patch -p1 -F0 --quiet --batch <"$work/diff")
check patch-applies 0 $?
(cd "$work/t" && "$cli" sub --write --undo-file "$work/undo.json" -E '([a-z]+)=([0-9]+)' '$2=$1' . >/dev/null 2>"$work/err")
check write-status 0 $?
check write-says "tandrel-grep: 5 replacements in 3 files" "$(cat "$work/err")"
(cd "$work/peer" && find . -type f -print0 | xargs -0 sed -E -i 's/([a-z]+)=([0-9]+)/\2=\1/g')
check same-as-sed "$(snapshot "$work/peer")" "$(snapshot "$work/t")"
check same-as-patch "$(snapshot "$work/patched")" "$(snapshot "$work/t")"

# The undo file gives back every file.
(cd "$work/t" && "$cli" batch "$work/undo.json" >/dev/null)
check undo-status 0 $?
check undo-restores "$before" "$(cd "$work/t" && snapshot .)"

# --expect: a wrong count writes nothing and fails.
(cd "$work/t" && "$cli" sub --write --expect 3 -F '=' ':' . >/dev/null 2>"$work/err")
check expect-status 2 $?
check expect-untouched "$before" "$(snapshot "$work/t")"
(cd "$work/t" && "$cli" sub --write --expect 5 -F '=' ':' . >/dev/null 2>&1)
check expect-right 0 $?

# A link met in the tree that leads out of it is passed over unless -R
# asks: the file outside keeps its bytes; the link named as a path is taken.
mkdir -p "$work/outside" "$work/linked"
printf 'k=1\n' >"$work/outside/o.h"
printf 'k=2\n' >"$work/linked/in.h"
ln -s "$work/outside/o.h" "$work/linked/out.h"
(cd "$work/linked" && "$cli" sub --write -F 'k=' 'K=' . >/dev/null 2>&1)
check link-write-status 0 $?
check link-not-followed "k=1 K=2" "$(cat "$work/outside/o.h" "$work/linked/in.h" | tr '\n' ' ' | sed 's/ $//')"
check link-followed-with-R "+++ b/./out.h" "$(cd "$work/linked" && "$cli" sub -R -F 'k=' 'K=' . | grep '^+++ ')"

# No match: status 1, nothing printed.
fill "$work/t"
(cd "$work/t" && "$cli" sub -F 'zzz' 'y' . >"$work/out")
check no-match-status 1 $?
check no-match-output "" "$(cat "$work/out")"

# batch --dry-run: the report's diffs, no file touched.
printf '[{"file":"%s","old_text":"gamma","new_text":"delta"}]' "$work/t/src/deep/c.h" >"$work/batch.json"
"$cli" batch --dry-run "$work/batch.json" >"$work/out"
check dry-batch-status 0 $?
check dry-batch-file "gamma=3" "$(cat "$work/t/src/deep/c.h")"
grep -q '"files":\[{"file":' "$work/out"
check dry-batch-files 0 $?
printf '{}' | "$cli" batch --dry-run >"$work/out" 2>/dev/null
check dry-batch-empty-object '{"success":false,"files_modified":0,"total_edits":0,"errors":["Missing edits array"]}' "$(cat "$work/out")"
finish cli_sub
