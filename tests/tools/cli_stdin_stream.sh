#!/usr/bin/env bash
# Standard input searched as it arrives, for the flags that need more than
# a line at a time: limits together with context lines, -L, --timeout and
# -U. A writer holds the pipe open until it sees the answer (a few seconds
# at most); a tool that read to the end first never gives it in time.
# Outputs are compared with GNU grep's where grep has the flags, else with
# the tool's own search of the same text as a file.
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_check.sh" "$@"
command -v grep >/dev/null && grep --version | grep -q GNU || { echo "cli stdin stream: GNU grep missing"; exit 1; }
export LC_ALL=C
cd "$work" || exit 1

# Waits up to 5 s for the file $1 to exist (with text $2 in it, if given).
wait_for() {
  for _ in $(seq 50); do
    [[ -e $1 ]] && { [[ -z ${2:-} ]] || grep -qF -- "$2" "$1"; } && return 0
    sleep 0.1
  done
  return 1
}

# Feeds PART1, waits for the reader to print FIRST (or, with FIRST "exit",
# to end), then feeds PART2; prints what the reader wrote, its standard
# error, its status, and whether it answered while the pipe was open.
feed() { # first part1 part2 command...
  local first=$1 one=$2 two=$3
  shift 3
  rm -f feed.out feed.err feed.status feed.seen
  : >feed.out
  {
    trap '' PIPE
    printf '%s' "$one"
    if [[ $first == exit ]]; then wait_for feed.status; else wait_for feed.out "$first"; fi && echo open >feed.seen
    printf '%s' "$two" 2>/dev/null
  } | { "$@" >feed.out 2>feed.err; echo $? >feed.status; }
  wait_for feed.status
  printf '%s\n--\n%s\nstatus %s seen %s\n' "$(cat feed.out)" "$(sed 's/^tandrel-grep:/grep:/' feed.err)" \
    "$(cat feed.status)" "$(cat feed.seen 2>/dev/null)"
}

# The same flags through GNU grep and the tool.
feed_both() { # name first part1 part2 args...
  local name=$1 first=$2 one=$3 two=$4
  shift 4
  local want got
  want=$(feed "$first" "$one" "$two" grep --line-buffered "$@")
  got=$(feed "$first" "$one" "$two" "$cli" -N --line-buffered "$@")
  check "arrives-[$*]" "$want" "$got"
  [[ $got == *"seen open" ]] || check "arrives-[$*]-while-open" "seen open" "${got##*status}"
}

ctx=$'a\nfoo\nb\nc\nd\nfoo\ne\nf\n'
# A limit together with context: the last match's lines are printed and
# the search ends, with no wait for the end of input.
feed_both m-after exit "$ctx" $'foo\nlate\n' -m2 -A1 foo
feed_both m-context exit "$ctx" $'foo\nlate\n' -n -m1 -C2 foo
feed_both m-before exit "$ctx" $'foo\nlate\n' -m2 -B3 foo
feed_both m-invert exit "$ctx" $'foo\nlate\n' -n -v -m3 -A1 foo
# --max-results of one input is grep's -m.
want=$(feed exit "$ctx" $'foo\nlate\n' grep --line-buffered -m2 -B1 foo)
check arrives-max-results "$want" "$(feed exit "$ctx" $'foo\nlate\n' "$cli" -N --line-buffered --max-results 2 -B1 foo)"
# Trailing context: the matching line is printed once it has come, each
# context line as it arrives, as grep --line-buffered does. The writer
# holds back the context lines until it sees the match.
head_part=$'a\nfoo\n'
tail_part=$'b\nfoo\nc\nd\ne\nfoo\nf\ng\nh\ni\n'
for flags in "-A1" "-A3" "-C2" "-m1 -A2" "-n -A2" "-n -C1 --group-separator=XX" "-A1 --no-group-separator"; do
  read -ra args <<<"$flags"
  feed_both "after-context-[$flags]" foo "$head_part" "$tail_part" "${args[@]}" foo
done
# The match line and one context line come first; the rest is owed.
feed_both after-context-owed-rest 2-b $'foo\nb\n' $'c\nd\nfoo\ne\n' -n -A3 foo

# -L: a match ends the search at once (nothing listed); the name comes at
# the end only when nothing matched.
feed_both files-without exit "$ctx" $'late\n' -L foo
feed_both files-without-invert exit "$ctx" $'late\n' -L -v zzz
check arrives-files-without-none "$(printf '%s' "$ctx" | grep -L zzz; echo "status $?")" \
  "$(printf '%s' "$ctx" | "$cli" -L zzz; echo "status $?")"

# --timeout: matches are printed as they come; the time counts from the
# start, waiting for input included, and lines held for their context are
# printed with the lines there are when it runs out.
got=$(feed 'foo' "$ctx" $'foo\n' "$cli" -N --line-buffered --timeout 60000 foo)
check arrives-timeout-long "$(printf 'foo\nfoo\nfoo\n--\n\nstatus 0 seen open')" "$got"
got=$(feed exit $'x\nfoo\nb\n' $'late foo\n' "$cli" -n --line-buffered --timeout 1500 -A3 foo)
check arrives-timeout-runs-out "$(printf '2:foo\n3-b\n--\ngrep: Search stopped after 1500 ms (--timeout)\nstatus 2 seen open')" "$got"
got=$(feed exit $'x\n' $'foo\n' "$cli" -L --timeout 1500 foo)
check arrives-timeout-files-without "$(printf '\n--\ngrep: Search stopped after 1500 ms (--timeout)\nstatus 2 seen open')" "$got"

# -U: a match is printed once 64 lines follow the line it starts on (or
# the input ends); the output is the whole text's.
filler=$(printf 'line %s\n' $(seq 70))
ml=$'x foo\nbar\n'"$filler"$'\n'
printf '%s%s' "$ml" $'foo\nbar\n' >ml.txt
for flags in "-P foo\nbar" "-P -n -C1 foo\nbar" "-P -m1 -A1 foo\nbar" "-P -l foo\nbar"; do
  read -ra args <<<"$flags"
  want=$("$cli" -U --line-buffered "${args[@]}" <ml.txt)
  first=$(head -1 <<<"$want")
  [[ $flags == *-[ml]* ]] && first=exit
  got=$(feed "${first#*:}" "$ml" $'foo\nbar\n' "$cli" -U --line-buffered "${args[@]}")
  check "arrives-multiline-[$flags]" "$(printf '%s\n--\n\nstatus %s seen open' "$want" "$([[ -n $want ]] && echo 0 || echo 1)")" "$got"
done
# A run begins where no match of the one before reaches into: "mid" lies
# inside the match that begins at BEGIN, and is no match of its own. The
# first run ends 30 lines after END, so the next would begin inside it.
block=$'BEGIN\n'$(printf 'l%s\n' $(seq 40))$'\nmid\nEND\n'$(printf 'f%s\n' $(seq 30))$'\n'
rest=$(printf 'g%s\n' $(seq 40))$'\n'
printf '%s%s' "$block" "$rest" >block.txt
for pattern in 'BEGIN[\s\S]*?END|mid' '(?s)BEGIN.*?END|mid'; do
  want=$("$cli" -U -P "$pattern" <block.txt)
  check "arrives-multiline-restart-[$pattern]" "$(printf '%s\n--\n\nstatus 0 seen open' "$want")" \
    "$(feed BEGIN "$block" "$rest" "$cli" -U -P --line-buffered "$pattern")"
done

# A match that needs the lines after a pause is found once they come.
check multiline-after-pause "$(printf 'BEGIN\nx\nEND\nmid\n' | "$cli" -U -P 'BEGIN[\s\S]*?END|mid' -)" \
  "$({ printf 'BEGIN\nx\n'; sleep 0.2; printf 'END\nmid\n'; } | "$cli" -U -P --line-buffered 'BEGIN[\s\S]*?END|mid')"
# Without --line-buffered -U reads the pipe whole: a match far longer than
# the streaming reach is the file's, pauses or not.
long_block=$'BEGIN\n'$(printf 'l%s\n' $(seq 200))$'\nEND\n'
printf '%s' "$long_block" >long.txt
check multiline-whole-without-line-buffered "$("$cli" -U -P -c 'BEGIN[\s\S]*?END' long.txt)" \
  "$({ printf '%s' "${long_block:0:300}"; sleep 0.2; printf '%s' "${long_block:300}"; } | "$cli" -U -P -c 'BEGIN[\s\S]*?END')"

# Random paused inputs against the whole-input search: GNU grep where it
# has the flags, the tool on the same text as a file otherwise.
words=(foo bar "foo bar" x "" ctx BEGIN END mid "x foo")
grep_flags=("-n -m1 -A1 foo" "-n -m2 -C2 foo" "-n -m3 -B3 foo" "-c -m2 foo" "-L foo" "-L -v foo"
  "-n -v -m2 -A1 foo" "-n -m1 -A40 BEGIN" "-m2 -C1 --group-separator=XX bar" "-l -m1 -C3 mid"
  "-n -A3 foo" "-n -C2 --group-separator=XX bar" "-n -v -A2 foo")
own_flags=("--max-results 2 -A2 foo" "--timeout 60000 -C1 foo" "-U -P foo\n(bar|x)" "-U -P BEGIN[\s\S]*?END|mid"
  "-U -P -C2 BEGIN[\s\S]*?END" "-U -P -C2 foo\nbar" "-U -P -m2 -A1 BEGIN[\s\S]*?END|foo\n" "-U -P -c x\n\n"
  "-U -P -B1 (?m)^x$\n^$" "-U -P -n END\n[\s\S]{0,20}?BEGIN" "-U -P -l BEGIN[\s\S]*?mid" "-U -P -L BEGIN\n[\s\S]*?\nmid")
RANDOM=23
for round in $(seq 60); do
  if ((round % 3 == 0)); then
    flags=${grep_flags[RANDOM % ${#grep_flags[@]}]}
  else
    flags=${own_flags[RANDOM % ${#own_flags[@]}]}
  fi
  text=
  lines=$((RANDOM % 160 + 1))
  for ((i = 1; i <= lines; i++)); do
    # -U --line-buffered is exact for matches within its reach of 64 lines:
    # an END and a mid every 25 lines keep the lazy spans below it.
    if [[ $flags == -U* ]] && ((i % 25 == 0)); then
      text+=$'END\nmid\n'
    else
      text+=${words[RANDOM % ${#words[@]}]}$'\n'
    fi
  done
  ((RANDOM % 4 == 0)) && text=${text%$'\n'} # no break after the last line
  cuts=()
  ncuts=$((RANDOM % 4)) # drawn here: a $(...) subshell draws from a $RANDOM of its own
  for ((c = 0; c < ncuts; c++)); do cuts+=($((RANDOM % (${#text} + 1)))); done
  mapfile -t cuts < <(printf '%s\n' "${cuts[@]}" | sort -n)
  printf '%s' "$text" >rand.txt
  paused_text() {
    local at=0 c
    for c in "${cuts[@]}"; do
      ((c > at)) || continue
      printf '%s' "${text:at:c-at}"
      sleep 0.05
      at=$c
    done
    printf '%s' "${text:at}"
  }
  if ((round % 3 == 0)); then
    read -ra args <<<"$flags"
    want=$(grep "${args[@]}" <rand.txt; echo "status $?")
    got=$(paused_text | "$cli" -N "${args[@]}"; echo "status $?")
  else
    read -ra args <<<"$flags"
    want=$("$cli" -N "${args[@]}" <rand.txt; echo "status $?")
    [[ $flags == -U* ]] && args+=(--line-buffered) # -U streams only when asked to
    got=$(paused_text | "$cli" -N "${args[@]}"; echo "status $?")
  fi
  check "random-paused-$round-[$flags]-cuts-[${cuts[*]}]" "$want" "$got"
done

finish "cli stdin stream"
