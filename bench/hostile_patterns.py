#!/usr/bin/python3
"""Hostile patterns on 1 MB lines: how long one search takes under each
engine, and what it says. RE2 must stay linear in the input whatever the
pattern; PCRE2 must end too, passing over a line its limits stop with
"Pattern too complex for a line in '%s'". Benchmark figures, not tests.

    /usr/bin/python3 bench/hostile_patterns.py [--lib build/libtandrel-grep.so]
Run it under `flock /work/bench.lock` on a shared machine.
"""
import argparse
import ctypes
import json
import os
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASES = [
    # name, pattern, line builder, lines
    ("nested quantifier", "(a+)+$", lambda n: "a" * n + "b", 1),
    ("overlapping alternation", "(x|x|x)*y", lambda n: "x" * n, 1),
    ("nested groups, depth 200", "(" * 200 + "a" + ")" * 200 + "$", lambda n: "a" * n + "b", 1),
    ("a?{n}a{n}, n = 50,000 (100k characters)", "a?" * 50000 + "a" * 50000, lambda n: "a" * n, 1),
    ("alternation of 10,000 words (~100k characters)", "|".join(f"w{i:07d}" for i in range(10000)),
     lambda n: ("w" + "x" * 7) * (n // 8), 1),
    ("back-reference (pcre2 only)", r"(a*)*\1b", lambda n: "a" * n, 1),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib", default=os.path.join(REPO, "build", "libtandrel-grep.so"))
    ap.add_argument("--size", type=int, default=1 << 20, help="bytes per line (default 1 MiB)")
    args = ap.parse_args()
    lib = ctypes.CDLL(args.lib)
    lib.grep_search_json.restype = ctypes.c_char_p
    lib.grep_search_json.argtypes = [ctypes.c_char_p] * 3
    lib.grep_last_error.restype = ctypes.c_char_p
    print(f"Line size {args.size:,} bytes; load before: {os.getloadavg()[0]:.2f}\n")
    print("| pattern | engine | ms | ms per MiB | matches | message |")
    print("|---|---|---:|---:|---:|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, pattern, build, lines in CASES:
            path = os.path.join(tmp, "line.txt")
            with open(path, "w") as f:
                for _ in range(lines):
                    f.write(build(args.size) + "\n")
            mib = os.path.getsize(path) / (1 << 20)
            for engine in ("re2", "pcre2"):
                lib.grep_search_json(b"/nonexistent", b"x", b"{}")  # a known last-error text
                t0 = time.perf_counter()
                doc = json.loads(lib.grep_search_json(path.encode(), pattern.encode(),
                                                      json.dumps({"engine": engine}).encode()))
                ms = (time.perf_counter() - t0) * 1000
                message = doc.get("error") or lib.grep_last_error().decode()
                if message.startswith("Cannot open file '/nonexistent'"):
                    message = ""
                message = message.replace(path, "FILE")[:70]
                print(f"| {name} | {engine} | {ms:.0f} | {ms / mib:.0f} | {doc.get('total_matches', '—')} | {message} |")
    print(f"\nLoad after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
