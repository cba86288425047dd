# Shared start of the command-line scripts, sourced with their arguments:
# the tool ($1, made absolute), a fresh work directory ($2), and check().
set -u
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
check() { # name expected actual
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
# The last line of a script: a summary, or a failing status.
finish() { # name
  [[ $failures -eq 0 ]] && echo "$1: all passed" || exit 1
}
