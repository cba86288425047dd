#!/usr/bin/env python3
"""Pattern-search rows timed beside rg -j1 and GNU grep, interleaved.

Usage: bench/pattern_rows.py [--root DIR] [--runs N] [--cli PATH] [--only SUBSTR]

Every round runs every tool on every row once, in turn, so that drift of the
machine touches all of them alike; the table gives medians, ratios to
rg -j1 and peak RSS. One thread everywhere; rg reads every file (no ignore
files). The pathological row runs on a generated file of long lines of `a`.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROWS = [
    ("[A-Z]+_SUSPEND", None),
    (r"\w+_MAX", None),
    ("O_NONBLOCK|SIGKILL|EINTR|PTHREAD_MUTEX_INITIALIZER", None),
    ("pthread_mutex_[a-z]+", None),
    (r"\d+", None),
    ("a*a*a*a*a*a*b", "long-a"),
]


def run(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.perf_counter() - start
    return took, usage.ru_maxrss, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default="/usr/include")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cli", default="build/tandrel-grep")
    ap.add_argument("--only", default=None)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="pattern_rows_")
    long_a = os.path.join(tmp, "long-a")
    os.makedirs(long_a)
    with open(os.path.join(long_a, "a.txt"), "w") as f:
        for _ in range(200):
            f.write("a" * 20000 + "\n")

    rows = [(p, long_a if r == "long-a" else args.root) for p, r in ROWS]
    if args.only:
        rows = [r for r in rows if args.only in r[0]]

    def tools(pattern, root):
        # GNU grep -E reads `\d` only from 3.8 on; -P is not comparable, so
        # it gets [0-9] for \d and [[:alnum:]_] for \w (the same bytes).
        gp = pattern.replace(r"\d", "[0-9]").replace(r"\w", "[[:alnum:]_]")
        return [
            ("tandrel-grep", [args.cli, "search", "-E", pattern, root]),
            ("rg -j1", ["rg", "-j1", "-n", "--no-ignore", "-e", pattern, root]),
            ("grep", ["grep", "-rnE", "-e", gp, root]),
        ]

    times = {}
    rss = {}
    counts = {}
    for pattern, root in rows:
        for name, cmd in tools(pattern, root):
            _, _, out = run(cmd)  # warm-up, and the sanity count
            if name == "tandrel-grep":
                counts[(pattern, name)] = out.count(b'"line":')
            else:
                counts[(pattern, name)] = out.count(b"\n")
    for _ in range(args.runs):
        for pattern, root in rows:
            for name, cmd in tools(pattern, root):
                t, m, _ = run(cmd)
                times.setdefault((pattern, name), []).append(t)
                rss[(pattern, name)] = max(rss.get((pattern, name), 0), m)

    print(f"root {args.root}, {args.runs} interleaved rounds, medians; ratio to rg -j1")
    print("| pattern | lines (ours/rg/grep) | tandrel-grep ms | rg -j1 ms | grep ms | ours/rg | grep/rg | ours RSS MiB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for pattern, root in rows:
        med = {n: statistics.median(times[(pattern, n)]) for n in ("tandrel-grep", "rg -j1", "grep")}
        c = "/".join(str(counts[(pattern, n)]) for n in ("tandrel-grep", "rg -j1", "grep"))
        label = pattern.replace("|", "\\|") + (" (long lines of a)" if root != args.root else "")
        print(f"| `{label}` | {c} | {med['tandrel-grep']*1000:.0f} | {med['rg -j1']*1000:.0f} | "
              f"{med['grep']*1000:.0f} | {med['tandrel-grep']/med['rg -j1']:.2f} | "
              f"{med['grep']/med['rg -j1']:.2f} | {rss[(pattern, 'tandrel-grep')]/1024:.0f} |")


if __name__ == "__main__":
    sys.exit(main())
