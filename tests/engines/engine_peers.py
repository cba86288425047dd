#!/usr/bin/env python3
"""The "engine" option against real peers, through the built library.

Over one fixture tree (code, Unicode prose, a CRLF file, a Latin-1 file),
each pattern of the table is searched with "engine": "re2" and compared
with `grep -rnE`, and with "pcre2" against `grep -rnP`: the sets of (file,
line) must be equal. Where ripgrep is installed, the column of each line's
first match must equal `rg --column` (`rg -P --column` for pcre2).

How the peers are asked, and why:
- Valid UTF-8 files are searched by grep in C.UTF-8. The Latin-1 file is
  searched by grep in the C locale: the library reads a line that is not
  UTF-8 byte by byte, which is what grep does there.
- The CRLF file's oracle is grep (and rg) over its LF twin: here CR LF ends
  a line, where grep keeps the CR as the line's last byte.
- ripgrep is asked about the UTF-8 files only: it matches a line that is
  not UTF-8 as UTF-8 (its bad bytes match nothing).
Usage: engine_peers.py LIBRARY
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile

LIB = ctypes.CDLL(sys.argv[1])
# The peers run without the sanitizer runtimes a sanitizer build preloads.
PEER_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
LIB.grep_search_json.restype = ctypes.c_char_p
LIB.grep_search_json.argtypes = [ctypes.c_char_p] * 3

CODE = """#include <stdio.h>
#include <pthread.h>
static int counter = 0;
int main(int argc, char **argv) {
  pthread_mutex_lock(&lock);
  if (errno == EINTR || errno == EAGAIN) return 1;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  kill(pid, SIGKILL);
  uint32_t value = 2024; uint64_t big = 123456789;
  void *ptr = malloc(16);
  return 0;
}
void foo(void) { foo_bar(); foobar(); bar_foo(); }
struct point { int x; int y; };
#define PM_SUSPEND_MAX 3
#define MAX_SUSPEND_DEPTH 7
date: 2023-11-05 and 1999-01-31
tabs\there and   spaces
aaa aab abb bbb
abcabc abab xyzxyz
(parenthesised) [bracketed] {braced}
a.b a+b a*b a?b a|b a^b a$b
"""

UNICODE = """Café au lait, CAFÉ NOIR, café crème
Straße und STRASSE
Ελληνικά και ελληνικά
ÉCOLE école Écolier
naïve résumé déjà vu
Kelvin: K and k and K
lower ǆ title ǅ upper Ǆ
x_é y_e z_É
日本語のテキスト
the end
"""

CRLF = "first line\r\nfoo at end foo\r\nTAIL$\r\nint main(void)\r\nlast\r\n"
LATIN1 = b"caf\xe9 cr\xe8me\nplain ascii line\n\xc9cole \xe9cole\nfoo caf\xe9 bar\nend\n"

# Patterns both engines read as grep -E does (and that RE2 accepts).
COMMON = r"""
foo
main
(void|int) main
(foo|bar)_
foo(bar)?
(foo|bar)+
(a|ab)(c|bcd)
^int
^#include
;$
}$
^$
^.{0,3}$
[0-9]{4}
[0-9]{4}-[0-9]{2}-[0-9]{2}
[0-9]{2,}
[0-9]{9}
a{2}
a{2,3}b
b{3}
(ab){2}
(abc){2}
(xyz)+
[[:upper:]]{3,}
[[:digit:]]+
[[:alpha:]]+_[[:alpha:]]+
[[:space:]]{3}
[[:punct:]]{2}
[^a-z ]{4}
[A-Z][A-Z0-9_]+_SUSPEND
[A-Z_]+_MAX
pthread_mutex_[a-z]+\(
\bfoo\b
\bfoo
foo\b
\bint\b
\b[A-Z]+\b
(O_NONBLOCK|SIGKILL|EINTR)\b
\w+_MAX
\w+\(
\(\w+\)
\[\w+\]
\{\w+\}
a\.b
a\+b
a\*b
a\?b
a\|b
a\^b
a\$b
\\t
\t
e.e
c.f
caf.
Caf.
CAF.
caf[eé]
[éè]
é
É
ß
Straße
ελληνικά
Ελληνικά
日本
[日本]+
ǅ
K
k
école
École
ÉCOLE
naïve
x_.
.*end
.+
^.
.$
(a|b)*c
(a|b)+b
(aa|a)a
x*
(int|void|static|struct) [a-z_]+
(return|if) [0-9a-z(]
uint(32|64)_t
u?int[0-9]+_t
[a-z]+://
(foo|foobar)
(foobar|foo)
s(p|t)ace
t(ab|ext)s?
(^| )foo
foo( |$)
( |^)int( |$)
[a-c]+
[^[:alnum:] ]+
lock|unlock
errno == E[A-Z]+
[0-9]+;
[=!]=
&&|\|\|
^[^ ]+$
^[a-z ]+$
x|y|z
(x|y|z)_
[xyz]_[eéÉ]
""".split("\n")

# Case-insensitive patterns (run with "ignore_case").
FOLDED = r"""
café
CAFÉ
école
ÉCOLE
straße
ελληνικά
ΕΛΛΗΝΙΚΆ
uint32_t
UINT32_T
sigkill
main
k
ǆ
é
É
[é]
caf.
foo|bar
(o_nonblock|eintr)
""".split("\n")

# PCRE2 only: look-around, back-references, possessive and atomic forms.
PCRE_ONLY = r"""
(?<=foo)_bar
foo(?=bar)
foo(?!bar)
(?<!_)foo
(?<![a-z])foo
(\w)\1
(ab)\1
(\w+)\1
\b(\w+) \1\b
(a|b)\1
a++b
a*+b
(?>a+)b
(?i)café
(?i:ÉCOLE)
\d{4}
\d+(?=;)
(?<=\()\w+
\w+(?=\))
\K
\p{Lu}\p{Ll}+
\p{Greek}+
[[:alpha:]]++_
(?|(a)|(b))\1
""".split("\n")

# Refused by every engine (and by grep).
INVALID = ["(foo", "[a", "a{2,1}", "[z-a]", "foo\\", "(?<name"]
# Refused by RE2 but not by grep -E: grep's reading is a listed
# difference (it takes these as literals or as back-references).
INVALID_RE2_ONLY = ["a)b", "a**", "(a)\\1", "x{1001}", "*"]
# Refused by PCRE2, whose syntax has no literal reading for them either.
INVALID_PCRE2_ONLY = ["*", "(?<n>a)(?<n>b)", "(?<=a+)b", "\\k<none>"]


def peers_tree(root):
    u = os.path.join(root, "utf8")
    os.makedirs(os.path.join(u, "sub"))
    with open(os.path.join(u, "code.c"), "w") as f:
        f.write(CODE)
    with open(os.path.join(u, "sub", "unicode.txt"), "w") as f:
        f.write(UNICODE)
    with open(os.path.join(u, "crlf_twin.txt"), "w") as f:
        f.write(CRLF.replace("\r\n", "\n"))
    lib = os.path.join(root, "lib")
    shutil.copytree(u, lib)
    os.remove(os.path.join(lib, "crlf_twin.txt"))
    with open(os.path.join(lib, "crlf_twin.txt"), "w", newline="") as f:
        f.write(CRLF)
    os.makedirs(os.path.join(root, "latin1"))
    with open(os.path.join(root, "latin1", "latin1.txt"), "wb") as f:
        f.write(LATIN1)
    with open(os.path.join(lib, "latin1.txt"), "wb") as f:
        f.write(LATIN1)
    return u, lib, os.path.join(root, "latin1")


def library_hits(root, pattern, options):
    text = LIB.grep_search_json(root.encode(), pattern.encode(), json.dumps(options).encode())
    doc = json.loads(text)
    if "error" in doc:
        return doc["error"]
    return {(os.path.relpath(m["file"], root), m["line"]): m["col"] for m in doc["matches"]}


def grep_hits(root, dialect, pattern, fold, locale, word=False):
    args = ["grep", "-rn", dialect] + (["-i"] if fold else []) + (["-w"] if word else []) + ["-e", pattern, "."]
    env = dict(PEER_ENV, LC_ALL=locale)
    r = subprocess.run(args, cwd=root, env=env, capture_output=True)
    if r.returncode == 2:
        return None
    hits = set()
    for line in r.stdout.split(b"\n"):
        if not line:
            continue
        path, number, _ = line.split(b":", 2)
        hits.add((os.path.normpath(path.decode()), int(number)))
    return hits


def rg_columns(root, pcre, pattern, fold, word=False):
    args = ["rg", "-j1", "--no-config", "--column", "-n", "--no-heading", "--with-filename"]
    args += (["-P"] if pcre else []) + (["-i"] if fold else []) + (["-w"] if word else []) + ["-e", pattern, "."]
    r = subprocess.run(args, cwd=root, env=PEER_ENV, capture_output=True)
    if r.returncode == 2:
        return None
    cols = {}
    for line in r.stdout.split(b"\n"):
        if line:
            path, number, col, _ = line.split(b":", 3)
            cols[(os.path.normpath(path.decode()), int(number))] = int(col)
    return cols


# Listed differences: (engine, pattern, fold, peer) -> why that peer answers
# otherwise. "grep" covers the line sets, "rg" the columns.
ASCII_RE2 = "RE2 reads \\b, \\w and the POSIX classes as ASCII; grep and rg as Unicode"
UCP_RG = "rg -P turns on Unicode properties (PCRE2_UCP); grep -P and this library keep \\w, \\b, POSIX classes ASCII"
DIFFERENCES = {
    ("re2", r"\b[A-Z]+\b", False, "grep"): ASCII_RE2,
    ("re2", r"\b[A-Z]+\b", False, "rg"): ASCII_RE2,
    ("pcre2", r"\b[A-Z]+\b", False, "rg"): UCP_RG,
    ("re2", "[^[:alnum:] ]+", False, "grep"): ASCII_RE2,
    ("pcre2", "[^[:alnum:] ]+", False, "rg"): UCP_RG,
    ("pcre2", "[[:upper:]]{3,}", False, "rg"): UCP_RG,
    ("pcre2", "[[:alpha:]]+_[[:alpha:]]+", False, "rg"): UCP_RG,
    ("pcre2", r"(\w)\1", False, "rg"): UCP_RG,
    ("auto", r"(\w)\1", False, "rg"): UCP_RG,
    ("pcre2", r"(\w+)\1", False, "rg"): UCP_RG,
    ("auto", r"(\w+)\1", False, "rg"): UCP_RG,
    ("re2", "[[:upper:]]{3,}", False, "word", "grep"): ASCII_RE2,
    ("re2", "[^[:alnum:] ]+", False, "word", "grep"): ASCII_RE2,
    ("re2", r"\t", False, "grep"): "grep -E reads the stray escape \\t as t; RE2 (and rg) as a tab",
}


# Multiline mode ("multiline": true) against `rg -U --vimgrep` (its start
# line and column of every match; the library raises one event per line, at
# the first match starting there). The CRLF file's oracle is its LF twin.
MULTILINE = r"""
struct \w+ \{\n\s+int
\{\n
;\n\}
^\}\n^struct
int \w;\n\s*(int|return)
\)\s*\{\s*\n\s+\w+
[a-z]+\n[a-z]+
^$
\n\n
a\nb|end
(?s)main.{0,40}return
(?i)FOO\n
x;\n};
""".split("\n")
MULTILINE_PCRE = [r"(?<=\{)\n", r"(\w+)\n\1", r"\n(?=\s+int)"]


def multiline_hits(root, pattern, engine):
    text = LIB.grep_search_json(root.encode(), pattern.encode(),
                                json.dumps({"engine": engine, "multiline": True}).encode())
    doc = json.loads(text)
    if "error" in doc:
        return doc["error"]
    return {(os.path.relpath(m["file"], root), m["line"]): m["col"] for m in doc["matches"]}


def rg_multiline(root, pattern, pcre):
    args = ["rg", "-j1", "--no-config", "-U", "--vimgrep"] + (["-P"] if pcre else []) + ["-e", pattern, "."]
    r = subprocess.run(args, cwd=root, env=PEER_ENV, capture_output=True)
    if r.returncode == 2:
        return None
    hits = {}
    for line in r.stdout.split(b"\n"):
        if line:
            path, number, col, _ = line.split(b":", 3)
            key = (os.path.normpath(path.decode()), int(number))
            hits[key] = min(hits.get(key, int(col)), int(col))
    return hits


def check_multiline(failures):
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        utf8, lib, _ = peers_tree(tmp)
        os.remove(os.path.join(lib, "latin1.txt"))
        cases = [(p, e) for p in MULTILINE if p for e in ("re2", "pcre2")]
        cases += [(p, "pcre2") for p in MULTILINE_PCRE]
        for pattern, engine in cases:
            got = multiline_hits(lib, pattern, engine)
            want = rg_multiline(utf8, pattern, engine == "pcre2")
            checked += 1
            if isinstance(got, str) or want is None:
                failures.append(f"multiline {engine} {pattern!r}: refused: {got!r} / rg {want!r}")
            elif got != want:
                diff = sorted((k, got.get(k), want.get(k)) for k in set(got) | set(want) if got.get(k) != want.get(k))
                failures.append(f"multiline {engine} {pattern!r}: (library, rg -U) differ: {diff}")
    return checked


def main():
    failures = []
    checked = 0
    have_rg = shutil.which("rg") is not None
    with tempfile.TemporaryDirectory() as tmp:
        utf8, lib, latin1 = peers_tree(tmp)
        cases = []
        for p in COMMON:
            if p:
                cases += [("re2", "-E", p, False, False), ("pcre2", "-P", p, False, False)]
                cases += [("re2", "-E", p, False, True), ("pcre2", "-P", p, False, True)]
        for p in FOLDED:
            if p:
                cases += [("re2", "-E", p, True, False), ("pcre2", "-P", p, True, False)]
        for p in PCRE_ONLY:
            if p:
                cases += [("pcre2", "-P", p, False, False), ("auto", "-P", p, False, False)]
        for engine, dialect, pattern, fold, word in cases:
            key = (engine, pattern, fold) + (("word",) if word else ())
            got = library_hits(lib, pattern, {"engine": engine, "ignore_case": fold, "whole_word": word})
            if isinstance(got, str):
                failures.append(f"{key}: refused: {got}")
                continue
            want = grep_hits(utf8, dialect, pattern, fold, "C.UTF-8", word)
            want_latin1 = grep_hits(latin1, dialect, pattern, fold, "C", word)
            if want is None or want_latin1 is None:
                failures.append(f"{key}: grep refused it")
                continue
            want |= want_latin1
            checked += 1
            if set(got) != want and key + ("grep",) not in DIFFERENCES:
                failures.append(f"{key}: lines: library only {sorted(set(got) - want)}, "
                                f"grep only {sorted(want - set(got))}")
            # rg 13's -w counts a word that starts a line from the break
            # before it (col 2), and its -P -w reads \w by Unicode
            # properties: its -w columns are no oracle.
            if have_rg and not word and key + ("rg",) not in DIFFERENCES:
                cols = rg_columns(utf8, engine != "re2", pattern, fold, word)
                if cols is None:
                    failures.append(f"{key}: rg refused it")
                    continue
                mine = {k: v for k, v in got.items() if k[0] != "latin1.txt"}
                if mine != cols:
                    diff = sorted((k, mine.get(k), cols.get(k)) for k in set(mine) | set(cols)
                                  if mine.get(k) != cols.get(k))
                    failures.append(f"{key}: columns (library, rg) differ: {diff}")
        for engine in ("re2", "pcre2", "auto"):
            extra = INVALID_RE2_ONLY if engine == "re2" else INVALID_PCRE2_ONLY
            for pattern in INVALID + extra:
                got = library_hits(lib, pattern, {"engine": engine})
                checked += 1
                if not (isinstance(got, str) and got.startswith("Invalid pattern: ") and " at offset " in got):
                    failures.append(f"invalid {engine} {pattern!r}: {got!r}")
            for pattern in INVALID + (INVALID_PCRE2_ONLY if engine != "re2" else []):
                if grep_hits(utf8, "-E" if engine == "re2" else "-P", pattern, False, "C.UTF-8") is not None:
                    failures.append(f"invalid {pattern!r}: grep takes it")
    if have_rg:
        checked += check_multiline(failures)
    for f in failures:
        print(f)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
