#!/usr/bin/env bash
# The machine output of the search command end to end: --report and --json
# texts, the flags that fill the options JSON, and exit statuses (0 found,
# 1 nothing, 2 failure).
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
# The report with its measured duration set to 0.
search() { "$cli" search --report "$@" | sed -E 's/"duration_ms":[0-9]+}$/"duration_ms":0}/'; }
tail_of() { printf ',"total_matches":%s,"files_searched":%s,"duration_ms":0}' "$1" "$2"; }

t=$work/tree
mkdir -p "$t/src/sub" "$t/node_modules" "$t/vendor"
printf 'int main() {\n  // TODO: more\n  return 0;\n}\n' >"$t/src/main.c"
printf 'todo list\n' >"$t/src/notes.md"
printf 'x TODO\n' >"$t/src/sub/test_x.c"
printf 'TODO\n' >"$t/node_modules/dep.c"
printf 'TODO\n' >"$t/vendor/lib.c"
printf 'TODO\n' >"$t/src/.hidden.c"

m_main='{"file":"'$t'/src/main.c","line":2,"col":6,"text":"  // TODO: more","context":[]}'
m_test='{"file":"'$t'/src/sub/test_x.c","line":1,"col":3,"text":"x TODO","context":[]}'
m_vendor='{"file":"'$t'/vendor/lib.c","line":1,"col":1,"text":"TODO","context":[]}'
m_notes='{"file":"'$t'/src/notes.md","line":1,"col":1,"text":"todo list","context":[]}'

# Two files in walk order, which is the directory's own order: compare parts.
out=$(search --include '*.c' --exclude-dir vendor TODO "$t")
check report-status 0 $?
check report-main 1 "$(grep -cF "$m_main" <<<"$out")"
check report-test 1 "$(grep -cF "$m_test" <<<"$out")"
check report-shape "{\"matches\":[{},{}]$(tail_of 2 2)" "$(sed -E 's/\{"file":[^}]*\}/{}/g' <<<"$out")"

check exclude "{\"matches\":[${m_main}]$(tail_of 1 1)" \
  "$(search --include '*.c' --exclude 'test_*' --exclude-dir vendor TODO "$t/src")"
check ignore-case "{\"matches\":[${m_notes}]$(tail_of 1 1)" "$(search -i --include '*.md' todo "$t")"
check word "{\"matches\":[]$(tail_of 0 1)" "$(search -w --include 'notes.md' tod "$t")"
check context '{"matches":[{"file":"'$t'/src/main.c","line":2,"col":6,"text":"  // TODO: more","context":["int main() {","  // TODO: more","  return 0;"]}]'"$(tail_of 1 1)" \
  "$(search -C 1 TODO "$t/src/main.c")"
check max-results 1 "$(search --max-results 1 --include '*.c' TODO "$t" | grep -o '"file"' | wc -l | tr -d ' ')"
check regex "{\"matches\":[${m_main}]$(tail_of 1 1)" "$(search -E 'T[O]DO:|nothing' "$t/src/main.c")"
# The raw options text wins over the flags.
check raw-options "{\"matches\":[${m_vendor}]$(tail_of 1 1)" \
  "$(search -i --options '{"include_globs":["lib.c"]}' TODO "$t")"

# A directory root as given: the report keeps the library's paths.
check dot-root "{\"matches\":[{\"file\":\"./main.c\",\"line\":2,\"col\":6,\"text\":\"  // TODO: more\",\"context\":[]}]$(tail_of 1 1)" \
  "$(cd "$t/src" && "$cli" --report --include 'main.c' TODO . | sed -E 's/"duration_ms":[0-9]+}$/"duration_ms":0}/')"

"$cli" --report nothing-like-this "$t" >"$work/out"
check none-status 1 $?
check none-report "{\"matches\":[]$(tail_of 0 4)" "$(sed -E 's/"duration_ms":[0-9]+}$/"duration_ms":0}/' "$work/out")"

# Several paths: one report, the matches in path order and the totals summed.
check report-merged "{\"matches\":[${m_main},${m_test}]$(tail_of 2 2)" \
  "$(search TODO "$t/src/main.c" "$t/src/sub/test_x.c")"
check report-merged-none "{\"matches\":[${m_main}]$(tail_of 1 2)" \
  "$(search TODO "$t/src/main.c" "$t/src/notes.md")"

# --json: one match object per line, the stream export's texts.
"$cli" search --json --include 'main.c' TODO "$t" >"$work/out"
check stream-status 0 $?
check stream "$m_main" "$(cat "$work/out")"
"$cli" search --json --max-results 2 -i todo "$t" >"$work/out"
check stream-max 2 "$(wc -l <"$work/out" | tr -d ' ')"
"$cli" search --json nothing-like-this "$t" >"$work/out"
check stream-none-status 1 $?

# What the walk leaves out: ignore files on request, dot names and the
# built-in directory names on request; the last of --gitignore and
# --no-ignore counts.
g=$work/ignored
mkdir -p "$g/logs" "$g/.github" "$g/build"
printf 'logs/\n*.tmp\n' >"$g/.gitignore"
for f in a.c b.tmp logs/run.txt .github/ci.yml build/gen.c .env; do printf 'TODO\n' >"$g/$f"; done
walked() { "$cli" search -l "$@" TODO "$g" | sed "s|^$g/||" | sort | tr '\n' ' '; }
check walk-default "a.c b.tmp logs/run.txt " "$(walked)"
check walk-gitignore "a.c " "$(walked --gitignore)"
check walk-no-ignore "a.c b.tmp logs/run.txt " "$(walked --gitignore --no-ignore)"
check walk-hidden ".env .github/ci.yml a.c " "$(walked --gitignore --hidden)"
check walk-builtin "a.c build/gen.c " "$(walked --gitignore --no-builtin-excludes)"
check walk-options '{"matches":[{"file":"'$g'/a.c","line":1,"col":1,"text":"TODO","context":[]}]'"$(tail_of 1 1)" \
  "$(search --gitignore TODO "$g")"

# A time budget: what was found until then, the report's "timed_out", a
# message and status 2; 0 means none.
for i in $(seq 1 3000); do printf 'TODO\n' >"$g/build/f$i.c"; done
out=$("$cli" search --report --no-builtin-excludes --timeout 1 TODO "$g" 2>"$work/err")
check timeout-status 2 $?
check timeout-member ',"timed_out":true}' "${out: -18}"
check timeout-message 'tandrel-grep: Search stopped after 1 ms (--timeout)' "$(cat "$work/err")"
"$cli" search -l --no-builtin-excludes --timeout 1 TODO "$g" "$g" >"$work/out" 2>"$work/err"
check timeout-paths-status 2 $?
check timeout-paths-message 'tandrel-grep: Search stopped after 1 ms (--timeout)' "$(cat "$work/err")"
check timeout-paths-partial 1 "$(( $(wc -l <"$work/out") < 3004 ))"
check timeout-none 3004 "$("$cli" search -l --no-builtin-excludes --timeout 0 TODO "$g" | wc -l | tr -d ' ')"
"$cli" search --timeout=-5 TODO "$g" >/dev/null 2>"$work/err"
check timeout-invalid-status 2 $?
check timeout-invalid-message 'tandrel-grep: invalid timeout: -5' "$(head -1 "$work/err")"

# -j/--threads: the same output, in the same order, on any number of threads.
for d in 1 2 3 4 5 6; do
  for f in 1 2 3 4 5 6 7 8; do printf 'a TODO %s %s\nTODO again\n' "$d" "$f" >"$t/src/sub/many$d-$f.c"; done
done
one=$("$cli" search -n -j 1 TODO "$t")
check threads-default "$one" "$("$cli" search -n TODO "$t")"
check threads-4 "$one" "$("$cli" search -n -j 4 TODO "$t")"
check threads-long "$one" "$("$cli" search -n --threads=0 TODO "$t")"
check threads-json "$("$cli" search --json -m 7 -j 1 TODO "$t")" "$("$cli" search --json -m 7 -j 3 TODO "$t")"
"$cli" search -j x TODO "$t" >/dev/null 2>"$work/err"
check threads-bad-status 2 $?
check threads-bad-message 1 "$(grep -c 'invalid number of threads: x' "$work/err")"
rm -f "$t"/src/sub/many*

# Failures: the error document on stdout, the message on stderr.
"$cli" search --report --options '{"regex":' TODO "$t" >"$work/out" 2>"$work/err"
check bad-options-status 2 $?
check bad-options-doc '{"total_matches":0,"files_searched":0,"duration_ms":0,"matches":[],"error":"Invalid JSON in options: {\"regex\":"}' "$(cat "$work/out")"
check bad-options-message 'tandrel-grep: Invalid JSON in options: {"regex":' "$(cat "$work/err")"
"$cli" search --json --options '[' TODO "$t" >/dev/null 2>"$work/err"
check stream-bad-options-status 2 $?
check stream-bad-options-message 'tandrel-grep: Invalid JSON in options: [' "$(cat "$work/err")"
# A line that is not UTF-8 is reported, its stray bytes as U+FFFD.
printf 'caf\xe9 TODO\n' >"$t/src/latin1.c"
"$cli" --report TODO "$t/src/latin1.c" >"$work/out" 2>"$work/err"
check latin1-status 0 $?
check latin1-line "$(printf '"text":"caf\xef\xbf\xbd TODO"')" "$(grep -o '"text":"[^"]*"' "$work/out")"
"$cli" search -m >/dev/null 2>&1
check missing-value-status 2 $?
"$cli" search </dev/null >/dev/null 2>&1
check missing-pattern-status 2 $?
"$cli" search -b TODO "$t" >/dev/null 2>&1
check unknown-flag-status 2 $?
# A matched line that reads like the error document is still a match.
printf 'x "matches":[],"error": y\n' >"$work/lookalike.txt"
"$cli" --report error "$work/lookalike.txt" >/dev/null 2>&1
check lookalike-status 0 $?
# A FIFO on the command line is not waited on (only regular files are
# searched), and the other paths still are.
mkfifo "$work/fifo"
printf 'TODO here\n' >"$work/plain.txt"
out=$(timeout 10 "$cli" -H TODO "$work/fifo" "$work/plain.txt" 2>&1)
check fifo-status 0 $?
check fifo-output "$work/plain.txt:1:TODO here" "$out"

finish "cli search"
