#!/usr/bin/env python3
"""The cost of "gitignore": true beside the plain walk, rg and GNU grep.

Usage: bench/ignore_bench.py [--rounds N] [--real DIR] [--real-needle TEXT] [NEEDLE]
(build/tandrel-grep must exist; rg and grep must be on PATH)

Two trees:
  dirs10k  10,000 directories (100 x 100), each with its own .gitignore of
           five rules that match nothing there, and two small files: the
           rules are read and asked about every entry, the same files are
           searched, so the difference is the rules' own cost.
  real     a real git work tree (--real DIR, default the checkout this
           script lives in), whose .gitignore files leave parts out.

The commands run interleaved, round by round, so a change in the machine's
load hits them all alike; each line gives the median wall time, the ratio
to the plain walk and the peak RSS of one run. tandrel-grep runs on one
thread through the CLI's --stream mode; "rg -j1" and "rg" honour ignore
files by default (and skip hidden files, as our walk does).
"""
import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
CLI = HERE / "build" / "tandrel-grep"


def make_dirs10k(root: Path) -> None:
    rules = "*.log\n/tmp/\n!keep.txt\ngenerated-*/\ndocs/**/*.pdf\n"
    body = "".join(f"line {i} of a small source file\n" for i in range(20))
    for i in range(100):
        for j in range(100):
            d = root / f"d{i:02d}" / f"s{j:02d}"
            d.mkdir(parents=True)
            (d / ".gitignore").write_text(rules)
            (d / "a.txt").write_text(body + "needle here\n")
            (d / "b.c").write_text(body)
    subprocess.run(["git", "init", "-q", str(root)], check=True)


def run_once(argv):
    """Wall seconds of one run, output discarded."""
    start = time.perf_counter()
    code = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if code not in (0, 1):  # 1: no match, for grep and rg
        sys.exit(f"failed ({code}): {' '.join(argv)}")
    return elapsed


def count_and_rss(argv):
    """Matching lines and peak RSS (KiB) of one run, measured by time(1):
    a child forked from this interpreter would report the interpreter's."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, capture_output=True)
    return p.stdout.count(b"\n"), int(p.stderr.strip().splitlines()[-1])


def bench(label, root, needle, rounds):
    r = str(root)
    ours = lambda opts: [str(CLI), "search", "--stream", "--options", opts, needle, r]
    commands = [
        ("tandrel-grep", ours("{}")),
        ("tandrel-grep gitignore", ours('{"gitignore":true}')),
        ("rg -j1", ["rg", "-j1", "-n", needle, r]),
        ("rg", ["rg", "-n", needle, r]),
        ("grep -rn", ["grep", "-rn", needle, r]),
    ]
    print(f"== {label}: {r}, needle {needle!r}")
    rss = {}
    for name, argv in commands:  # also warms the page cache
        lines, rss[name] = count_and_rss(argv)
        print(f"   {name:24s} {lines:8d} matching lines")
    times = {name: [] for name, _ in commands}
    for _ in range(rounds):
        for name, argv in commands:
            times[name].append(run_once(argv))
    base = statistics.median(times["tandrel-grep"])
    for name, _ in commands:
        med = statistics.median(times[name])
        print(f"   {name:24s} {med * 1000:9.1f} ms  x{med / base:5.2f} of plain walk  "
              f"peak RSS {rss[name] / 1024:6.1f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--real", default=str(HERE))
    ap.add_argument("--real-needle", default="include")
    ap.add_argument("needle", nargs="?", default="needle")
    args = ap.parse_args()
    if not CLI.exists():
        sys.exit(f"missing {CLI}: build first")
    with tempfile.TemporaryDirectory(prefix="tdgrep-ignore-bench-") as tmp:
        tree = Path(tmp) / "dirs10k"
        make_dirs10k(tree)
        bench("dirs10k", tree, args.needle, args.rounds)
    bench("real", Path(args.real), args.real_needle, args.rounds)


if __name__ == "__main__":
    main()
