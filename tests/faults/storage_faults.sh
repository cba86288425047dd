#!/usr/bin/env bash
# Storage faults: runs one edit (plain file, hard-linked file, symlinked
# file) and one batch over all three kinds, plainly and "atomic", under strace, failing the Nth call
# of one system call for every N the clean run reaches. After every run each
# file holds exactly its old or its new content, hard links and symlinks are
# intact, no temporary file is left, and the exit status tells which files
# changed (a directory sync that fails after the renames: every file new,
# and the failure reported). A fault that also fails the repair of an in-place write (every
# call from N on fails) may leave a mixed file, but never with a success.
# usage: storage_faults.sh FAULT_HOST WORK_DIR
set -uo pipefail
host=$1
work=$2
if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here; skipped"
  exit 77
fi
# The leak checker of a sanitizer build cannot run under ptrace and would
# turn every traced exit into a failure. (Faults are injected only into the
# library call itself, so the sanitizer's own start is never hit.)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
rm -rf "$work"
mkdir -p "$work"
old=$work/old.txt
# With a byte-order mark, so a store writes twice and a fault can strike
# after writing began.
awk 'BEGIN { printf "\357\273\277"; for (i = 1; i <= 400; i++) printf "old line %d with some text to carry\n", i }' >"$old"

failures=0 runs=0
fail() {
  echo "FAIL [$label]: $*" >&2
  [[ -s $work/stderr ]] && sed 's/^/  host: /' "$work/stderr" >&2
  failures=$((failures + 1))
}

# A fresh tree: f.txt plain; h.txt with a second name h2.txt; s.lnk a link to
# real/s.txt; the same three kinds again for the batch.
setup() {
  local d=$work/t
  rm -rf "$d"
  mkdir -p "$d/real"
  for f in f.txt h.txt real/s.txt b1.txt b2.txt real/b3.txt; do cp "$old" "$d/$f"; done
  ln "$d/h.txt" "$d/h2.txt"
  ln "$d/b2.txt" "$d/b2-other.txt"
  ln -s real/s.txt "$d/s.lnk"
  ln -s real/b3.txt "$d/b3.lnk"
}

declare -A cmd files
cmd[plain]="replace $work/t/f.txt 2 3 NEW"
files[plain]="f.txt"
cmd[hardlink]="replace $work/t/h.txt 5 4 INSERTED"
files[hardlink]="h.txt"
cmd[symlink]="replace $work/t/s.lnk 400 400 LAST"
files[symlink]="real/s.txt"
batch_json="[{\"file\":\"$work/t/b1.txt\",\"start_line\":1,\"new_text\":\"one\"},"
batch_json+="{\"file\":\"$work/t/b2.txt\",\"start_line\":7,\"end_line\":9,\"new_text\":\"two\"},"
batch_json+="{\"file\":\"$work/t/b3.lnk\",\"start_line\":1,\"end_line\":400},"
batch_json+="{\"file\":\"$work/t/./b1.txt\",\"start_line\":300,\"end_line\":299,\"new_text\":\"one more\"}]"
files[batch]="b1.txt b2.txt real/b3.txt"
# The same batch, all files or none.
atomic_json="{\"atomic\":true,\"edits\":$batch_json}"
files[atomic]=${files[batch]}

run_host() { # scenario, then the command to put in front of the host
  local s=$1
  shift
  if [[ $s == batch ]]; then
    "$@" "$host" batch "$batch_json"
  elif [[ $s == atomic ]]; then
    "$@" "$host" batch "$atomic_json"
  else
    # shellcheck disable=SC2086
    "$@" "$host" ${cmd[$s]}
  fi
}

# The new contents, from one clean run.
declare -A new
for s in plain hardlink symlink batch atomic; do
  setup
  run_host "$s" env 2>"$work/stderr"
  rc=$?
  label="$s clean"
  [[ $rc -eq 0 ]] || fail "clean run exited $rc"
  for f in ${files[$s]}; do
    new[$s/$f]=$work/new-${f//\//-}
    cp "$work/t/$f" "${new[$s/$f]}"
    cmp -s "$old" "${new[$s/$f]}" && fail "$f unchanged by the clean run"
  done
done

check() { # scenario, exit status
  local s=$1 rc=$2 changed=0 mixed=0 f
  for f in ${files[$s]}; do
    if cmp -s "$work/t/$f" "${new[$s/$f]}"; then
      changed=$((changed + 1))
    elif ! cmp -s "$work/t/$f" "$old"; then
      mixed=$((mixed + 1))
    fi
  done
  local leftovers
  leftovers=$(find "$work/t" -name '.*.tdg~*' | wc -l)
  [[ $leftovers -eq 0 ]] || fail "$leftovers temporary file(s) left"
  [[ $(stat -c %i "$work/t/h.txt") == $(stat -c %i "$work/t/h2.txt") ]] || fail "h.txt split from h2.txt"
  [[ $(stat -c %i "$work/t/b2.txt") == $(stat -c %i "$work/t/b2-other.txt") ]] || fail "b2.txt split from its link"
  [[ -L $work/t/s.lnk && -L $work/t/b3.lnk ]] || fail "a symlink was replaced"
  local total
  total=$(wc -w <<<"${files[$s]}")
  if [[ $mixed -gt 0 ]]; then
    # Only a repair that failed too may leave this, and never with a success.
    [[ $allow_mixed == yes && $rc -ne 0 && $rc -ne 127 ]] || fail "$mixed file(s) neither old nor new, exit $rc"
    # Both failures are reported (unless the fault also fails writing the report).
    [[ $sys == write ]] || grep -q "writing its original content back failed too" "$work/stderr" ||
      fail "a mixed file without the repair failure in the message"
    return
  fi
  # A directory that could not be synced after its renames: the files hold
  # their new content, and the failure says the change may not be durable.
  if grep -q "Cannot sync directory" "$work/stderr"; then
    [[ $changed -eq $total && ( $rc -eq 1 || $rc -eq $((10 + total)) ) ]] ||
      fail "directory sync failed: exit $rc, $changed of $total files changed"
    return
  fi
  case $rc in
  0) [[ $changed -eq $total ]] || fail "exit 0 but $changed of $total files changed" ;;
  1) [[ $s != batch && $changed -eq 0 ]] || fail "exit 1 but $changed files changed" ;;
  127) [[ $changed -eq 0 ]] || fail "the host did not start, yet $changed files changed" ;;
  10) [[ ( $s == batch || $s == atomic ) && $changed -eq 0 ]] || fail "report says 0 modified, $changed of $total files changed" ;;
  1[1-9]) [[ $s == batch && $changed -eq $((rc - 10)) && $changed -lt $total ]] ||
    fail "report says $((rc - 10)) modified, $changed of $total files changed" ;;
  *) fail "exit status $rc" ;;
  esac
}

# syscall:errno[:+] — with +, every call from the Nth on fails.
faults=(read:EIO write:ENOSPC write:EIO:+ fsync:EIO rename:EIO ftruncate:EIO ftruncate:EIO:+ openat:EACCES
  openat:ENOSPC newfstatat:EIO fallocate:ENOSPC llistxattr:EIO link:EIO link:EMLINK)
for s in plain hardlink symlink batch atomic; do
  for fault in "${faults[@]}"; do
    IFS=: read -r sys err plus <<<"$fault"
    setup
    # Only the calls made between the host's two markers: those of the call.
    run_host "$s" strace -f -qq -o "$work/trace" -e trace="$sys,access" 2>/dev/null
    first=$(awk -v sys="$sys(" 'index($0, sys) { n++ } /access\("\/fault-host-begin"/ { print n + 1; exit }' "$work/trace")
    last=$(awk -v sys="$sys(" 'index($0, sys) { n++ } /access\("\/fault-host-end"/ { print n + 0; exit }' "$work/trace")
    printf '%-9s %-18s calls %s\n' "$s" "$sys=$err$plus" "$first..$last"
    for ((n = first; n <= last; n++)); do
      label="$s $sys=$err when=$n$plus"
      allow_mixed=no
      [[ $plus == + ]] && allow_mixed=yes
      setup
      run_host "$s" strace -f -qq -o /dev/null -e trace="$sys" -e inject="$sys:error=$err:when=$n$plus" 2>"$work/stderr"
      check "$s" $?
      runs=$((runs + 1))
    done
  done
done
# Which refusals of the temporary file fall back to writing in place: only a
# lack of permission. A full disk or a read-only file system fails untouched.
setup
run_host plain strace -f -qq -o "$work/trace" -e trace=openat,access 2>/dev/null
temp_call=$(awk '/openat\(/ { n++ } /tdg~/ { print n; exit }' "$work/trace")
for err in EACCES EPERM EROFS ENOSPC EDQUOT; do
  label="plain: temporary file refused with $err"
  allow_mixed=no
  setup
  run_host plain strace -f -qq -o /dev/null -e trace=openat -e inject="openat:error=$err:when=$temp_call" 2>"$work/stderr"
  rc=$?
  check plain $rc
  want=1
  [[ $err == EACCES || $err == EPERM ]] && want=0
  [[ $rc -eq $want ]] || fail "exit $rc, expected $want"
  runs=$((runs + 1))
done
echo "$runs faulted runs, $failures failures"
[[ $failures -eq 0 ]]
