#!/usr/bin/python3
"""Search benchmark: the library beside rg -j1, GNU grep and rg on all cores.

Builds its corpora offline (cached, deterministic), builds the library and a
small C host that calls its exports, then runs every command of every chosen
row once per round, interleaved, and prints Markdown tables of medians, ratios
to `rg -j1` and peak RSS. See bench/README.md.

Python 3 standard library only; run it with the system interpreter:
    /usr/bin/python3 bench/run.py [--rounds N] [--rows a,b] [--threads 1,2,4,8,all] [--node]
"""
import argparse
import datetime
import gzip
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
# Names the library's walk never enters; the corpora avoid them (and dot
# names) so that every tool reads the same files.
WALK_SKIPS = {"node_modules", "bin", "obj", "target", "dist", "build", "__pycache__"}


# --------------------------------------------------------------------------
# Corpora


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def sorted_files(root):
    """Relative paths of the regular files under root, in a fixed order."""
    out = []
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if not os.path.islink(os.path.join(d, x)))
        for f in sorted(files):
            p = os.path.join(d, f)
            if not os.path.islink(p) and os.path.isfile(p):
                out.append(os.path.relpath(p, root))
    return out


def walkable(rel):
    """True when every part of the path is one the library's walk visits."""
    return all(not p.startswith(".") and p not in WALK_SKIPS for p in rel.split(os.sep))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree_stats(root):
    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files += 1
                size += os.path.getsize(p)
    return files, size


class Corpora:
    """Each corpus is built once into DIR/NAME (via DIR/NAME.tmp, renamed when
    complete) and recorded in DIR/NAME.json; a changed generator version or a
    missing directory rebuilds it."""

    VERSIONS = {"headers": 1, "big": 2, "tiny": 1, "repo": 3, "gitignore": 1, "patho": 1}

    def __init__(self, cache, headers_src):
        self.cache = cache
        self.headers_src = headers_src
        os.makedirs(cache, exist_ok=True)
        self.info = {}

    def path(self, name):
        return os.path.join(self.cache, name)

    def ensure(self, name):
        if name in self.info:
            return self.path(name)
        final, stamp = self.path(name), self.path(name) + ".json"
        want = self.VERSIONS[name]
        try:
            with open(stamp) as f:
                info = json.load(f)
            if info.get("version") == want and os.path.isdir(final):
                self.info[name] = info
                return final
        except (OSError, ValueError):
            pass
        for dep in {"big": ["headers"], "tiny": ["headers"], "repo": ["headers"],
                    "gitignore": ["headers"]}.get(name, []):
            self.ensure(dep)
        tmp = final + ".tmp"
        shutil.rmtree(tmp, ignore_errors=True)
        log(f"building corpus {name} in {final} ...")
        t0 = time.time()
        extra = getattr(self, "build_" + name)(tmp) or {}
        shutil.rmtree(final, ignore_errors=True)
        os.rename(tmp, final)
        files, size = tree_stats(final)
        info = {"version": want, "files": files, "bytes": size, **extra}
        with open(stamp, "w") as f:
            json.dump(info, f)
        log(f"  {files} files, {size / MIB:.1f} MiB in {time.time() - t0:.0f} s")
        self.info[name] = info
        return final

    # The system C header tree, regular files only (symbolic links are left
    # out: the library follows them and the peers do not).
    def build_headers(self, out):
        os.makedirs(out)
        skipped = 0
        for rel in sorted_files(self.headers_src):
            if not walkable(rel):
                skipped += 1
                continue
            dst = os.path.join(out, rel)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(os.path.join(self.headers_src, rel), dst)
        return {"source": self.headers_src, "skipped": skipped}

    def header_texts(self):
        """(relative path, bytes) of the header corpus, in a fixed order, LF only,
        each ending with a line break."""
        root = self.path("headers")
        for rel in sorted_files(root):
            with open(os.path.join(root, rel), "rb") as f:
                data = f.read()
            if b"\0" in data or b"\r" in data:
                continue
            if data and not data.endswith(b"\n"):
                data += b"\n"
            yield rel, data

    def header_lines(self):
        """Header lines without end, forever (the corpus repeated)."""
        while True:
            for _, data in self.header_texts():
                yield from data.split(b"\n")[:-1]

    # One ~200 MiB text file: the header texts concatenated and repeated.
    def build_big(self, out):
        os.makedirs(out)
        target, size = 200 * MIB, 0
        with open(os.path.join(out, "big.txt"), "wb") as f:
            while size < target:
                for _, data in self.header_texts():
                    if size + len(data) > target:
                        f.write(data[: data.rfind(b"\n", 0, target - size) + 1])
                        size = target
                        break
                    f.write(data)
                    size += len(data)

    # 100,000 files of one to four header lines each, in 100 directories.
    def build_tiny(self, out):
        lines = self.header_lines()
        for i in range(100_000):
            text = b"".join(next(lines) + b"\n" for _ in range(1 + i % 4))
            write(os.path.join(out, f"d{i // 1000:02d}", f"f{i:05d}.txt"), text)

    # A tree shaped like a real repository (~48 MB): LF sources, CRLF
    # sources, documentation, UTF-16 files with a byte-order mark (LE and
    # BE), and binary files that carry text after an early NUL byte.
    def build_repo(self, out):
        texts = self.header_texts()
        counts = {}

        def take(limit, dst_dir, convert):
            used = 0
            for rel, data in texts:
                data = convert(rel, data)
                if data is None:
                    continue
                write(os.path.join(out, dst_dir, rel), data)
                counts[dst_dir] = counts.get(dst_dir, 0) + 1
                used += len(data)
                if used >= limit:
                    return

        take(23 * MIB, "src", lambda rel, d: d)
        take(8 * MIB, os.path.join("platform", "win32"), lambda rel, d: d.replace(b"\n", b"\r\n"))

        converted = [0]

        def utf16(rel, d):
            try:
                s = d.decode("utf-8")
            except UnicodeDecodeError:
                return None
            k = converted[0] = converted[0] + 1
            if k % 3 == 0:
                s = s.replace("\n", "\r\n")
            if k % 2:
                return b"\xff\xfe" + s.encode("utf-16-le")
            return b"\xfe\xff" + s.encode("utf-16-be")

        take(5 * MIB, "i18n", utf16)

        # Documentation of the installed packages (gzip'd ones unpacked),
        # text only: no NUL byte, no lone CR, so every tool sees the same lines.
        doc_src, used = "/usr/share/doc", 0
        for rel in sorted_files(doc_src):
            if used >= 6 * MIB:
                break
            name = rel[:-3] if rel.endswith(".gz") else rel
            if not walkable(name) or name.endswith((".png", ".jpg", ".svg", ".pdf", ".html")):
                continue
            try:
                with open(os.path.join(doc_src, rel), "rb") as f:
                    data = f.read(4 * MIB)
                if rel.endswith(".gz"):
                    data = gzip.decompress(data)
            except (OSError, EOFError, gzip.BadGzipFile):
                continue
            if not data or b"\0" in data or b"\r" in data.replace(b"\r\n", b""):
                continue
            write(os.path.join(out, "doc", name), data)
            used += len(data)
        counts["doc"] = used

        # Binary files: a NUL within the first bytes, then noise and real text,
        # as in object files; every tool skips them.
        rng = random.Random(9)
        lines = self.header_lines()
        for i in range(48):
            body = bytearray(b"\x7fBIN\x00\x02\x01\x00")
            while len(body) < 64 * 1024:
                body += rng.randbytes(512)
                body += b"".join(next(lines) + b"\n" for _ in range(4))
            write(os.path.join(out, "assets", f"blob{i:02d}.bin"), bytes(body))
        # It is a git work tree with ignore rules, as a real one is: only the
        # rows that ask for ignore rules see them (the others pass --no-ignore).
        write(os.path.join(out, ".gitignore"), b"# generated and vendored\n/assets/\n/doc/\n*.o\n")
        write(os.path.join(out, "src", ".gitignore"), b"/GL/\n/X11/\n")
        subprocess.run(["git", "-c", "init.defaultBranch=main", "init", "-q", out], check=True)
        return {"parts": counts}

    # 10,000 directories, each with its own .gitignore, in a git work tree.
    def build_gitignore(self, out):
        rules = [
            b"*.log\n!keep.log\n",
            b"# generated\n/gen_*\n",
            b"*.tmp\ncache.*\n",
            b"trace.log\n/gen_a.c\n",
            b"[gc]*.c\n!cache.c\n",
            b"**/util.h\n",
            b"\n",
        ]
        names = ["main.c", "util.h", "trace.log", "keep.log", "gen_a.c", "cache.c"]
        lines = self.header_lines()

        def fill(d, k):
            write(os.path.join(d, ".gitignore"), rules[k % len(rules)])
            for n in names:
                write(os.path.join(d, n), b"".join(next(lines) + b"\n" for _ in range(8)))

        os.makedirs(out)
        fill(out, 0)
        k = 1
        for i in range(100):
            top = os.path.join(out, f"m{i:02d}")
            fill(top, k)
            k += 1
            for j in range(99):
                fill(os.path.join(top, f"s{j:02d}"), k)
                k += 1
        subprocess.run(["git", "-c", "init.defaultBranch=main", "init", "-q", out], check=True)
        return {"dirs": k}

    # Long lines of one letter, for a pattern that backtracks badly.
    def build_patho(self, out):
        write(os.path.join(out, "a.txt"), (b"a" * 4095 + b"\n") * 1024)


def make_batch(cache):
    """The 1,000-edit batch of bench/batch_bench.sh over a 100,000-line file:
    (pristine file, work file, instructions file, expected lines after)."""
    d = os.path.join(cache, "batch")
    os.makedirs(d, exist_ok=True)
    pristine, work, instr = (os.path.join(d, n) for n in ("big.txt", "work.txt", "batch.json"))
    n, e = 100_000, 1000
    with open(pristine, "w") as f:
        f.writelines(f"line {i} of the benchmark file, some text to carry\n" for i in range(1, n + 1))
    items, step = [], n // e
    for k in range(e):
        s = k * step + 1
        kind = k % 4
        if kind == 0:
            items.append({"file": work, "start_line": s, "end_line": s, "new_text": f"new {k}\nand more"})
        elif kind == 1:
            items.append({"file": work, "start_line": s, "end_line": s + 2})
        elif kind == 2:
            items.append({"file": work, "start_line": s, "end_line": s - 1, "new_text": f"inserted {k}"})
        else:
            items.append({"file": work, "start_line": s, "end_line": s + 1, "new_text": f"replaced {k}"})
    with open(instr, "w") as f:
        json.dump({"edits": items}, f, separators=(",", ":"))
    return pristine, work, instr, n - 250 * 2


# --------------------------------------------------------------------------
# The library's pattern language, translated for the peers


class Untranslatable(ValueError):
    pass


PEER_META = set("\\.+*?()[]{}|^$")


def translate(pattern, flavor):
    """The library's pattern as an rg ('rg') or GNU grep -E ('ere') pattern.
    Covers the plain subset (top-level alternatives, atoms, sets, the three
    quantifiers, a leading ^ and trailing $); anything whose reading depends
    on the engine's odd rules raises Untranslatable."""
    # rg: its ASCII classes, which are the C locale's; GNU grep -E has no \d.
    esc = {x: (f"(?-u:\\{x})", e) for x, e in
           (("d", "[0-9]"), ("D", "[^0-9]"), ("w", "\\w"), ("W", "\\W"), ("s", "\\s"), ("S", "\\S"))}
    anchored = pattern.startswith("^")
    body = pattern[1:] if anchored else pattern
    alts, depth, start, i = [], 0, 0, 0
    while i < len(body) and not body.startswith("\\"):
        c = body[i]
        if c == "\\":
            i += 1
        elif c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
        elif c == "|" and depth == 0:
            alts.append(body[start:i])
            start = i + 1
        i += 1
    alts.append(body[start:])
    out = []
    for alt in alts:
        if alt == "":
            raise Untranslatable("empty alternative")
        parts, i, prev_atom = [], 0, False
        while i < len(alt):
            c = alt[i]
            if c in "*+?" and prev_atom:
                parts.append(c)
                prev_atom = False
                i += 1
                continue
            if c == "$" and i == len(alt) - 1:
                parts.append("$")
                i += 1
                continue
            if c == "\\" and i + 1 < len(alt):
                x = alt[i + 1]
                if x in esc:
                    parts.append(esc[x][0 if flavor == "rg" else 1])
                else:
                    parts.append("\\" + x if x in PEER_META else x)
                i += 2
            elif c == "[":
                j = alt.find("]", i + 1)
                if j < 0 or j == i + 1 or (alt[i + 1] == "^" and j == i + 2):
                    raise Untranslatable("set the peers read otherwise")
                members = alt[i + 1: j]
                if "[" in members or (flavor == "rg" and ("\\" in members or "&&" in members)):
                    raise Untranslatable("set member the peers read otherwise")
                parts.append("[" + members + "]")
                i = j + 1
            elif c == "|":
                raise Untranslatable("alternation inside a remainder")
            elif c == ".":
                parts.append(".")
                i += 1
            else:
                parts.append("\\" + c if c in PEER_META else c)
                i += 1
            prev_atom = True
        out.append("".join(parts))
    joined = "|".join(out)
    return ("^(" + joined + ")" if len(out) > 1 else "^" + joined) if anchored else joined


# --------------------------------------------------------------------------
# Running one command


class Result:
    __slots__ = ("ms", "cpu_ms", "rss_kib", "rc", "timed_out", "stderr")

    def __init__(self, ms, cpu_ms, rss_kib, rc, timed_out, stderr):
        self.ms, self.cpu_ms, self.rss_kib = ms, cpu_ms, rss_kib
        self.rc, self.timed_out, self.stderr = rc, timed_out, stderr


def run_once(measure, argv, env, out_path, err_path, timeout):
    """Runs argv under the measure launcher (bench/measure.c) with stdin from
    /dev/null, stdout to out_path and stderr to err_path: wall time from fork
    to exit, peak RSS from wait4's rusage of that one process."""
    result = err_path + ".result"
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    pid = os.posix_spawn(measure, [measure, result, f"{timeout:g}"] + argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        with open(err_path, "rb") as f:
            sys.exit("measure failed: " + f.read(400).decode("utf-8", "replace"))
    with open(result) as f:
        ns, rss, rc, timed_out, user_us, sys_us = (int(x) for x in f.read().split())
    err = ""
    if rc not in (0, 1) and not timed_out:
        with open(err_path, "rb") as f:
            err = f.read(400).decode("utf-8", "replace").strip()
    return Result(ns / 1e6, (user_us + sys_us) / 1e3, rss, rc, bool(timed_out), err)


# Match counters: how many matching lines a command's output shows.
def count_lines(path):
    n = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(MIB)
            if not block:
                return n
            n += block.count(b"\n")


def count_per_file(path):
    """Sum of `-c` output: "N" for one file, "path:N" lines for a tree."""
    n = 0
    with open(path, "rb") as f:
        for line in f:
            n += int(line.rsplit(b":", 1)[-1])
    return n


def count_rg_json(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            n += line.startswith(b'{"type":"match"')
    return n


def count_number(path):
    with open(path, "rb") as f:
        return int(f.read().strip() or -1)


def count_first_number(path):
    with open(path, "rb") as f:
        return int(f.read().split()[0])


def inner_ms(path):
    """The second number of a Node host's output: the milliseconds its work
    took inside the process."""
    with open(path, "rb") as f:
        return float(f.read().split()[1])


def count_report(path):
    with open(path, "rb") as f:
        doc = json.loads(f.read())
    if "error" in doc:
        raise ValueError("report error: " + doc["error"])
    return doc["total_matches"]


class Cmd:
    def __init__(self, label, argv, counter, group="all", column=None, pre=None, check=None, inner=None):
        self.label, self.argv, self.counter = label, argv, counter
        self.inner = inner      # reads the time the command reports for its own work
        self.inner_times = []
        self.group = group      # commands of one group must agree on the count
        self.column = column    # column of the summary table, if any
        self.pre = pre          # untimed setup before each run
        self.check = check      # extra check of the warm-up output
        self.times, self.cpu, self.rss = [], [], []
        self.count = None
        self.dead = None        # "timeout" / "error ..." once it failed

    def shell(self, short=None):
        """The command as a shell line; short maps long paths to short names."""
        def q(a):
            return a if a and all(c.isalnum() or c in "-_./=:,@%+" for c in a) else "'" + a.replace("'", "'\\''") + "'"
        words = list(self.argv)
        for long, name in (short or {}).items():
            words = [name + w[len(long):] if w.startswith(long) else w for w in words]
        # A long word list in the options is shown by its size.
        for i, w in enumerate(words):
            if len(w) > 300 and w.startswith('{"patterns":['):
                words[i] = '{"patterns":[...%d words...]}' % (w.count('","') + 1)
        return " ".join(q(a) for a in words)


class Row:
    def __init__(self, name, workload, cmds, base="rg -j1", note="", pairs=()):
        self.name, self.workload, self.cmds, self.base, self.note = name, workload, cmds, base, note
        self.pairs = list(pairs)  # (command, its peer) labels, for the table of pairs

    def cmd(self, label):
        return next((c for c in self.cmds if c.label == label), None)


# --------------------------------------------------------------------------
# Rows


class Bench:
    def __init__(self, args):
        self.args = args
        self.cache = args.dir
        self.corpora = Corpora(self.cache, args.headers_src)
        self.nproc = os.cpu_count() or 1
        self.all_j = args.all_cores or self.nproc
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
                    "HOME": os.environ.get("HOME", "/root")}
        self.rg = shutil.which("rg")
        self.grep = shutil.which("grep")
        if not self.rg or not self.grep:
            sys.exit("rg and grep are needed: bash scripts/bootstrap.sh --bench")

    # The library and its host.
    def build(self):
        a = self.args
        os.makedirs(a.build_dir, exist_ok=True)
        if a.lib:
            self.lib = os.path.abspath(a.lib)
        else:
            log(f"building the library ({a.build_type}) in {a.build_dir} ...")
            subprocess.run(["cmake", "-S", REPO, "-B", a.build_dir, f"-DCMAKE_BUILD_TYPE={a.build_type}",
                            "-DTDGREP_BUILD_TESTS=OFF", "-DTDGREP_BUILD_TOOLS=ON"],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", a.build_dir, "--target", "tandrel-grep", "tandrel-grep-cli",
                            "-j", str(min(6, self.nproc))], check=True, stdout=subprocess.DEVNULL)
            self.lib = os.path.join(a.build_dir, "libtandrel-grep.so")
        # The tool beside the library (a --lib of another build brings its own).
        self.tool = os.path.join(os.path.dirname(self.lib), "tandrel-grep")
        if not os.path.isfile(self.lib):
            sys.exit(f"no library at {self.lib}")
        self.host = os.path.join(a.build_dir, "search_host")
        self.measure = os.path.join(a.build_dir, "measure")
        cc = os.environ.get("CC", "cc")
        for exe, src in ((self.host, "search_host.c"), (self.measure, "measure.c")):
            subprocess.run([cc, "-O2", "-Wall", "-Wextra", "-I", os.path.join(REPO, "include"), "-o", exe,
                            os.path.join(REPO, "bench", src)], check=True)

    # The Node package, packed and installed offline into a host directory
    # beside the library, as tests/node/run_node_tests.sh does.
    def build_node(self):
        a = self.args
        pkg, host = os.path.join(a.build_dir, "node-package"), os.path.join(a.build_dir, "node-host")
        for d in (pkg, host):
            shutil.rmtree(d, ignore_errors=True)
        log("packing and installing the Node package ...")
        shutil.copytree(os.path.join(REPO, "node"), pkg,
                        ignore=shutil.ignore_patterns("node_modules", "build", "include"))
        os.makedirs(os.path.join(pkg, "include"))
        shutil.copy(os.path.join(REPO, "include", "tandrel_grep.h"), os.path.join(pkg, "include"))
        tarball = subprocess.run(["npm", "pack", "--silent", "--pack-destination", a.build_dir], cwd=pkg,
                                 check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1]
        os.makedirs(host)
        with open(os.path.join(host, "package.json"), "w") as f:
            f.write('{"name": "bench-host", "private": true, "version": "0.0.0"}\n')
        node = shutil.which("node")
        env = dict(os.environ, npm_config_nodedir=os.path.dirname(os.path.dirname(node)))
        subprocess.run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--loglevel=error",
                        os.path.join(a.build_dir, tarball)], cwd=host, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(REPO, "bench", "node_search.mjs"), host)
        self.node, self.node_script = node, os.path.join(host, "node_search.mjs")
        self.env["TANDREL_GREP_LIBRARY"] = self.lib

    def node_cmds(self, root, pattern):
        """Node hosts of one literal search: await search(), for await of
        matches() (one thread and all cores), and spawning rg --json with a
        line parser, what editor hosts do today (-j1 and all cores)."""
        counter, kw = count_first_number, {"inner": inner_ms}
        cmds = [Cmd("node startup", [self.node, self.node_script, "startup"], None, group="startup"),
                Cmd("node search()", [self.node, self.node_script, "search", root, pattern, "{}"], counter, **kw),
                Cmd("node matches()", [self.node, self.node_script, "stream", root, pattern, "{}"], counter, **kw),
                Cmd("node matches() threads -1", [self.node, self.node_script, "stream", root, pattern,
                                                  '{"threads":-1}'], counter, **kw)]
        for j in ("-j1", f"-j{self.all_j}"):
            cmds.append(Cmd(f"node rg --json {j}", [self.node, self.node_script, "rg-json", self.rg, j, "--json",
                                                    "-n", "--no-ignore", "-F", "-e", pattern, root], counter, **kw))
        return cmds

    def lib_cmd(self, mode, root, pattern, opts, label=None, **kw):
        counter = {"count": count_number, "json": count_report, "stream": count_lines, "each": count_lines,
                   "each-noop": count_number, "stream-noop": count_number}[mode]
        argv = [self.host, self.lib, mode, root, pattern, json.dumps(opts, separators=(",", ":"))]
        return Cmd(label or f"lib {mode}", argv, counter, column=kw.pop("column", f"lib {mode}"), **kw)

    def peers(self, root, pattern, regex, opts, rg_json=False, rg_count=False):
        """rg -j1, (rg -j1 -c), (rg -j1 --json), GNU grep and rg on all cores,
        with the flags that ask them for what the options ask of the library."""
        flags = []
        if opts.get("case_sensitive") is False:
            flags.append("-i")
        if opts.get("whole_word") and not regex:
            flags.append("-w")
        if regex:
            rg_pat, ere_pat = translate(pattern, "rg"), translate(pattern, "ere")
        else:
            rg_pat = ere_pat = pattern
        fixed = [] if regex else ["-F"]
        grep_mode = ["-E"] if regex else ["-F"]
        rg = [self.rg, "-n", "--no-ignore"] + fixed + flags
        cmds = [Cmd("rg -j1", [self.rg, "-j1"] + rg[1:] + ["-e", rg_pat, root], count_lines, column="rg -j1")]
        if rg_count:
            cmds.append(Cmd("rg -j1 -c", [self.rg, "-j1", "-c"] + rg[2:] + ["-e", rg_pat, root],
                            count_per_file, column="rg -j1 -c"))
        if rg_json:
            cmds.append(Cmd("rg -j1 --json", [self.rg, "-j1", "--json"] + rg[1:] + ["-e", rg_pat, root],
                            count_rg_json, column="rg -j1 --json"))
        cmds.append(Cmd("grep", [self.grep, "-rn", "-I", "--exclude-dir=.git"] + grep_mode + flags
                        + ["-e", ere_pat, root], count_lines, column="grep"))
        cmds.append(Cmd(f"rg -j{self.all_j}", [self.rg, f"-j{self.all_j}"] + rg[1:] + ["-e", rg_pat, root],
                        count_lines, column="rg all"))
        return cmds

    def search_row(self, name, workload, corpus, pattern, regex=False, opts=None, modes=("count",),
                   rg_json=False, sub="", note="", node=False):
        rg_count = "count" in modes
        root = os.path.join(self.corpora.ensure(corpus), sub) if sub else self.corpora.ensure(corpus)
        opts = dict(opts or {})
        lib_opts = dict(opts, regex=True) if regex else opts
        cmds = [self.lib_cmd(m, root, pattern, lib_opts) for m in modes]
        cmds.append(self.lib_cmd("count", root, pattern, dict(lib_opts, threads=-1), label="lib count t-1",
                                 column="lib all"))
        cmds += self.peers(root, pattern, regex, opts, rg_json=rg_json, rg_count=rg_count)
        if node and self.args.node:
            cmds += self.node_cmds(root, pattern)
        return Row(name, workload, cmds, note=note, pairs=[("lib count t-1", f"rg -j{self.all_j}")])

    def tool_row(self, name, workload, corpus, pattern, flags=(), rg_flags=None, sub=""):
        """The tool end to end, its output to a pipe, beside rg with the same
        output: default threads beside rg's default, -j1 beside rg -j1; and
        beside GNU grep -rn as a shell user types it (one thread, binary
        files reported as the tool reports them)."""
        root = os.path.join(self.corpora.ensure(corpus), sub) if sub else self.corpora.ensure(corpus)
        rg_flags = flags if rg_flags is None else rg_flags  # rg reads -E as an encoding

        def piped(argv):
            return ["/bin/sh", "-c", '"$@" | cat', "sh"] + argv

        tool = [self.tool, "-n", "-H"] + list(flags) + ["-e", pattern, root]
        rg = [self.rg, "-n", "-H", "--no-ignore"] + list(rg_flags) + ["-e", pattern, root]
        cmds = [
            Cmd("tool", piped(tool), count_lines),
            Cmd("rg", piped(rg), count_lines),
            Cmd("tool -j1", piped(tool[:1] + ["-j1"] + tool[1:]), count_lines),
            Cmd("rg -j1", piped(rg[:1] + ["-j1"] + rg[1:]), count_lines),
            Cmd("grep", piped([self.grep, "-rn", "-H", "--exclude-dir=.git"] + list(flags) + ["-e", pattern, root]),
                count_lines),
        ]
        return Row(name, workload, cmds, base="rg",
                   pairs=[("tool", "rg"), ("tool -j1", "rg -j1"), ("tool", "grep"), ("tool -j1", "grep")])

    def each_row(self, name, workload, pattern, regex=False):
        """grep_search_each beside grep_search_stream: a host that only counts
        (the stream still builds each text) and one that prints each match."""
        root = self.corpora.ensure("headers")
        opts = {"regex": True} if regex else {}
        cmds = [self.lib_cmd(m, root, pattern, opts, label=f"lib {m}", column=None)
                for m in ("stream-noop", "each-noop", "stream", "each")]
        return Row(name, workload, cmds, base="lib stream-noop",
                   pairs=[("lib each-noop", "lib stream-noop"), ("lib each", "lib stream")])

    def engine_row(self, name, workload, pattern, engine, grep_pattern=None, grep_flags=(), multiline=False,
                   note=""):
        """The library with "engine" beside rg -j1 (its default engine, -P for
        pcre2, -U for multiline), GNU grep -E or -P, and rg on all cores."""
        root = self.corpora.ensure("headers")
        opts = {"engine": engine}
        if multiline:
            opts["multiline"] = True
        pcre = ["-P"] if engine == "pcre2" else []
        rg = [self.rg, "--no-ignore"] + pcre + (["-U", "--vimgrep"] if multiline else ["-n"])
        base = "rg -j1 -P" if engine == "pcre2" else "rg -j1 -U" if multiline else "rg -j1"
        cmds = [self.lib_cmd("count", root, pattern, opts),
                Cmd(base, [rg[0], "-j1"] + rg[1:] + ["-e", pattern, root], count_lines, column="rg -j1")]
        if not multiline:
            mode = "-P" if engine == "pcre2" else "-E"
            cmds.append(Cmd(f"grep {mode}", [self.grep, "-rn", "-I", "--exclude-dir=.git", mode] + list(grep_flags)
                            + ["-e", grep_pattern or pattern, root], count_lines, column="grep"))
        cmds.append(Cmd(f"rg -j{self.all_j}", [rg[0], f"-j{self.all_j}"] + rg[1:] + ["-e", pattern, root],
                        count_lines, column="rg all"))
        return Row(name, workload, cmds, base=base, note=note)

    def engine_row_defs(self):
        H = "headers"
        rows = [
            ("alt", "`(O_NONBLOCK|SIGKILL|EINTR)\\b`", r"(O_NONBLOCK|SIGKILL|EINTR)\b", None, ()),
            ("suspend", "`\\b[A-Z][A-Z0-9_]+_SUSPEND\\b`", r"\b[A-Z][A-Z0-9_]+_SUSPEND\b", None, ()),
            ("max", "`\\w+_MAX`", r"\w+_MAX", None, ()),
            ("mutex", "`pthread_mutex_[a-z]+\\(`", r"pthread_mutex_[a-z]+\(", None, ()),
            ("digits", "`[0-9]{4,}`", r"[0-9]{4,}", None, ()),
            ("icase", "`(?i)uint32_t` (grep: `-i uint32_t`)", r"(?i)uint32_t", "uint32_t", ("-i",)),
            ("fold", "`(?i)straße`, a non-ASCII word folded (grep: `-i`)", "(?i)straße", "straße", ("-i",)),
        ]
        defs = []
        for engine in ("re2", "pcre2"):
            for key, text, pattern, grep_pattern, grep_flags in rows:
                name = f"{engine}-{key}"
                defs.append((name, H, lambda name=name, text=text, pattern=pattern, engine=engine,
                             gp=grep_pattern, gf=grep_flags: self.engine_row(
                                 name, f'"engine":"{engine}", {text}', pattern, engine, gp, gf)))
        defs.append(("re2-multiline", H, lambda: self.engine_row(
            "re2-multiline", '"engine":"re2","multiline":true, `struct \\w+ \\{\\n\\s+int`',
            r"struct \w+ \{\n\s+int", "re2", multiline=True,
            note="rg -U --vimgrep prints one line per match; GNU grep has no such mode")))
        return defs

    def row_defs(self):
        """name -> (function making the Row, the corpus it needs)."""
        H = "headers"
        hdr = "the system C header tree"
        defs = [
            ("literal", H, lambda: self.search_row("literal", f"literal `uint32_t`, {hdr}", H, "uint32_t",
                                                   modes=("count", "json"), rg_json=True, node=True)),
            ("icase", H, lambda: self.search_row("icase", "same, ignoring case (`-i`)", H, "uint32_t",
                                                 opts={"case_sensitive": False}, modes=("count", "json"))),
            ("word", H, lambda: self.search_row("word", "same, whole word (`-w`)", H, "uint32_t",
                                                opts={"whole_word": True}, modes=("count", "json"))),
            ("const", H, lambda: self.search_row("const", "`const`, many matching lines", H, "const",
                                                 modes=("count", "json", "stream"), rg_json=True, node=True)),
            ("bigfile", "big", lambda: self.search_row("bigfile", "one 200 MiB text file, literal `uint32_t`",
                                                       "big", "uint32_t", sub="big.txt", modes=("count", "json"))),
            ("repo", "repo", lambda: self.search_row(
                "repo", "repository-like tree (LF, CRLF, UTF-16, binary files), literal `uint32_t`",
                "repo", "uint32_t", modes=("count", "json"),
                note="GNU grep skips the UTF-16 files (it reads them as binary)")),
            ("tiny", "tiny", lambda: self.search_row("tiny", "100k tiny files, literal `uint32_t`", "tiny",
                                                     "uint32_t", modes=("count", "json"))),
            ("rare", H, lambda: self.search_row("rare", f"rare literal `PTHREAD_MUTEX_INITIALIZER`, {hdr}", H,
                                                "PTHREAD_MUTEX_INITIALIZER")),
            ("re-suspend", H, lambda: self.search_row("re-suspend", "pattern `[A-Z]+_SUSPEND`", H,
                                                      "[A-Z]+_SUSPEND", regex=True)),
            ("re-max", H, lambda: self.search_row("re-max", "pattern `\\w+_MAX`", H, "\\w+_MAX", regex=True)),
            ("re-alt", H, lambda: self.search_row(
                "re-alt", "pattern `O_NONBLOCK\\|SIGKILL\\|EINTR\\|PTHREAD_MUTEX_INITIALIZER`", H,
                "O_NONBLOCK|SIGKILL|EINTR|PTHREAD_MUTEX_INITIALIZER", regex=True)),
            ("re-mutex", H, lambda: self.search_row("re-mutex", "pattern `pthread_mutex_[a-z]+`", H,
                                                    "pthread_mutex_[a-z]+", regex=True)),
            ("re-digits", H, lambda: self.search_row("re-digits", "pattern `\\d+` (grep: `[0-9]+`)", H, "\\d+",
                                                     regex=True)),
            ("re-patho", "patho", lambda: self.search_row(
                "re-patho", "pattern `a*a*a*a*a*a*b`, 1,024 lines of 4,095 `a` (4 MiB)", "patho",
                "a*a*a*a*a*a*b", regex=True, sub="a.txt")),
            ("gitignore", "gitignore", lambda: self.gitignore_row(
                "gitignore", "gitignore",
                "10,000 directories with a `.gitignore` each (git work tree), literal `uint32_t`")),
            ("repo-gitignore", "repo", lambda: self.gitignore_row(
                "repo-gitignore", "repo", "the repository-like tree with its ignore rules, literal `uint32_t`",
                note="; GNU grep skips the UTF-16 files")),
            ("batch", None, self.batch_row),
            ("tool-literal", H, lambda: self.tool_row("tool-literal", "the tool, `-F uint32_t`", H, "uint32_t",
                                                      ("-F",))),
            ("tool-icase", H, lambda: self.tool_row("tool-icase", "the tool, `-F -i uint32_t`", H, "uint32_t",
                                                    ("-F", "-i"))),
            ("tool-const", H, lambda: self.tool_row("tool-const", "the tool, `-F const` (many matches)", H,
                                                    "const", ("-F",))),
            ("tool-digits", H, lambda: self.tool_row("tool-digits", "the tool, `-E [0-9]+` (many matches)", H,
                                                     "[0-9]+", ("-E",), ())),
            ("tool-digits-p", H, lambda: self.tool_row("tool-digits-p", "the tool, `-P \\d+` (many matches)", H,
                                                       "\\d+", ("-P",))),
            ("tool-tiny", "tiny", lambda: self.tool_row("tool-tiny", "the tool, 100k tiny files, `-F uint32_t`",
                                                        "tiny", "uint32_t", ("-F",))),
            ("tool-repo", "repo", lambda: self.tool_row("tool-repo", "the tool, repository-like tree, `-F uint32_t`",
                                                        "repo", "uint32_t", ("-F",))),
            ("tool-bigfile", "big", lambda: self.tool_row("tool-bigfile", "the tool, one 200 MiB file, `-F uint32_t`",
                                                          "big", "uint32_t", ("-F",), sub="big.txt")),
            ("each-const", H, lambda: self.each_row("each-const", "`grep_search_each` / stream, `const`", "const")),
            ("each-digits", H, lambda: self.each_row("each-digits", "`grep_search_each` / stream, `\\d+`", "\\d+",
                                                     regex=True)),
        ] + self.engine_row_defs() + self.question_row_defs()
        return {name: (make, corpus) for name, corpus, make in defs}

    def word_list(self, count):
        """`count` identifiers of the header corpus, spread over its sorted
        vocabulary (deterministic), one per line in a cached file."""
        path = os.path.join(self.cache, f"words-{count}.txt")
        if not os.path.exists(path):
            root = self.corpora.ensure("headers")
            seen = set()
            for rel in sorted_files(root):
                with open(os.path.join(root, rel), "rb") as f:
                    text = f.read().decode("latin-1")
                word = []
                for c in text + " ":
                    if c.isascii() and (c.isalnum() or c == "_"):
                        word.append(c)
                    else:
                        if len(word) >= 4 and not word[0].isdigit():
                            seen.add("".join(word))
                        word = []
            vocab = sorted(seen)
            step = max(1, len(vocab) // count)
            words = vocab[::step][:count]
            with open(path, "w") as f:
                f.write("".join(w + "\n" for w in words))
        with open(path) as f:
            return path, f.read().split()

    def question_row(self, name, workload, lib_pattern, lib_opts, rg_args, grep_args, note=""):
        """grep's other questions: the library's options beside rg -j1, GNU
        grep and rg on all cores with the flags that ask the same."""
        root = self.corpora.ensure("headers")
        rg = [self.rg, "-n", "--no-ignore"] + rg_args + [root]
        cmds = [self.lib_cmd("count", root, lib_pattern, lib_opts),
                self.lib_cmd("json", root, lib_pattern, lib_opts),
                self.lib_cmd("stream", root, lib_pattern, lib_opts),
                Cmd("rg -j1", [rg[0], "-j1"] + rg[1:], count_lines, column="rg -j1"),
                Cmd("rg -j1 --json", [rg[0], "-j1", "--json"] + rg[1:], count_rg_json, column="rg -j1 --json"),
                Cmd("grep", [self.grep, "-rn", "-I", "--exclude-dir=.git"] + grep_args + [root], count_lines,
                    column="grep"),
                Cmd(f"rg -j{self.all_j}", [rg[0], f"-j{self.all_j}"] + rg[1:], count_lines, column="rg all")]
        return Row(name, workload, cmds, note=note)

    def question_row_defs(self):
        H = "headers"

        def words(n):
            path, listed = self.word_list(n)
            return self.question_row(f"words-{n}", f"a list of {n:,} words (`-F -f`), header tree", "",
                                     {"patterns": listed}, ["-F", "-f", path], ["-F", "-f", path])

        c_globs = ["--include=*.[chH]", "--include=*.[chH].in", "--include=*.cats"]
        return [
            ("invert", H, lambda: self.question_row(
                "invert", "lines without `const` (`-v`), header tree", "const", {"invert": True},
                ["-F", "-v", "-e", "const"], ["-F", "-v", "-e", "const"])),
            ("line", H, lambda: self.question_row(
                "line", "whole lines `#endif` (`-x`), header tree", "#endif", {"line_match": True},
                ["-F", "-x", "-e", "#endif"], ["-F", "-x", "-e", "#endif"])),
            ("words-100", H, lambda: words(100)),
            ("words-5000", H, lambda: words(5000)),
            ("type-c", H, lambda: self.question_row(
                "type-c", "files of type c (`-t c`), literal `uint32_t`", "uint32_t", {"types": ["c"]},
                ["-t", "c", "-F", "-e", "uint32_t"], c_globs + ["-F", "-e", "uint32_t"],
                note="GNU grep has no types: the same globs as --include")),
        ]

    def gitignore_row(self, name, corpus, workload, note=""):
        root = self.corpora.ensure(corpus)
        pat = "uint32_t"
        rg = [self.rg, "-n", "-F", "-e", pat, root]
        cmds = [
            self.lib_cmd("count", root, pat, {}, label="lib count (plain walk)", column="lib plain"),
            self.lib_cmd("count", root, pat, {"gitignore": True}, label='lib count "gitignore":true',
                         group="ignore", column="lib count"),
            Cmd("rg -j1", [rg[0], "-j1"] + rg[1:], count_lines, group="ignore", column="rg -j1"),
            Cmd("rg -j1 --no-ignore", [rg[0], "-j1", "--no-ignore"] + rg[1:], count_lines,
                column="rg -j1 --no-ignore"),
            Cmd("grep", [self.grep, "-rn", "-I", "-F", "--exclude-dir=.git", "-e", pat, root], count_lines,
                column="grep"),
            Cmd(f"rg -j{self.all_j}", [rg[0], f"-j{self.all_j}"] + rg[1:], count_lines, group="ignore",
                column="rg all"),
        ]
        return Row(name, workload, cmds, note="rg -j1 honours the ignore files here (its default); the plain walk "
                                              "is the peer of `rg --no-ignore` and GNU grep" + note)

    def batch_row(self):
        pristine, work, instr, expect_lines = make_batch(self.cache)
        expected = '{"success":true,"files_modified":1,"total_edits":1000,"errors":[]}\n'

        def check(out_path):
            with open(out_path) as f:
                report = f.read()
            if report != expected:
                return f"unexpected report {report[:200]!r}"
            got = count_lines(work)
            return None if got == expect_lines else f"unexpected line count {got}"

        cmd = Cmd("lib batch", [self.host, self.lib, "batch", instr], None, column="lib count",
                  pre=lambda: shutil.copyfile(pristine, work), check=check)
        return Row("batch", "1,000-edit batch on a 100,000-line file (`grep_batch_replace_json`)", [cmd], base=None)

    def thread_rows(self, rows, counts):
        """For the tree rows chosen: the library with "threads":N beside rg -jN."""
        out = []
        trees = {"literal": "headers", "repo": "repo", "tiny": "tiny"}
        for r in rows:
            if r.name not in trees:
                continue
            root = self.corpora.ensure(trees[r.name])
            cmds = []
            for n in counts:
                j = self.nproc if n == "all" else int(n)
                tv = -1 if n == "all" else j
                cmds.append(self.lib_cmd("count", root, "uint32_t", {"threads": tv}, label=f"lib count t{n}",
                                         group="all"))
                cmds.append(self.lib_cmd("stream", root, "uint32_t", {"threads": tv}, label=f"lib stream t{n}"))
                cmds.append(Cmd(f"rg -j{j} t{n}", [self.rg, f"-j{j}", "-n", "--no-ignore", "-F", "-e", "uint32_t",
                                                     root], count_lines))
            out.append(Row(r.name + "@threads", r.workload, cmds, base=None))
        return out


# --------------------------------------------------------------------------
# The run


def run_rows(bench, rows, rounds, warmup, timeout, sink):
    """Every round runs every command of every row once, in order. Output
    goes to a regular file, never /dev/null: GNU grep stops at the first
    match when it sees its output is /dev/null."""
    os.makedirs(sink, exist_ok=True)
    out_path = os.path.join(sink, f"tdgrep-bench-{os.getpid()}.out")
    err_path = os.path.join(bench.cache, f"stderr-{os.getpid()}")
    total = warmup + rounds
    for r in range(total):
        t0 = time.time()
        for row in rows:
            for c in row.cmds:
                if c.dead:
                    continue
                if c.pre:
                    c.pre()
                verify = r == 0
                res = run_once(bench.measure, c.argv, bench.env, out_path, err_path, timeout)
                if res.timed_out:
                    c.dead = "timeout"
                    continue
                if res.rc not in (0, 1) or (c.label.startswith("lib") and res.rc != 0):
                    c.dead = f"error (exit {res.rc}: {res.stderr[:120]})" if res.rc != 0 else "error"
                    continue
                if verify:
                    if c.counter:
                        try:
                            c.count = c.counter(out_path)
                        except (ValueError, OSError) as e:
                            c.dead = f"error ({e})"
                            continue
                    if c.check:
                        msg = c.check(out_path)
                        if msg:
                            c.dead = "error (" + msg + ")"
                            continue
                if r >= warmup:
                    if c.inner:
                        try:
                            c.inner_times.append(c.inner(out_path))
                        except (ValueError, OSError, IndexError) as e:
                            c.dead = f"error ({e})"
                            continue
                    c.times.append(res.ms)
                    c.cpu.append(res.cpu_ms)
                    c.rss.append(res.rss_kib)
        log(f"round {r + 1}/{total} ({'warm-up' if r < warmup else 'timed'}) in {time.time() - t0:.1f} s")
    for p in (out_path, err_path, err_path + ".result"):
        if os.path.exists(p):
            os.remove(p)


def median(xs):
    return statistics.median(xs) if xs else None


def fmt_ms(v):
    return "—" if v is None else (f"{v:.0f}" if v >= 100 else f"{v:.1f}")


def fmt_cell(c, base):
    if c is None:
        return ""
    if c.dead:
        return c.dead.split(" (")[0]
    m = median(c.times)
    if base is None or base.dead or not base.times:
        return fmt_ms(m) + " ms"
    return f"{m / median(base.times):.2f}"


def mb(kib):
    return "—" if kib is None else f"{kib / 1024:.0f}"


def count_warnings(row):
    """Texts for the groups of a row whose commands disagree on the count."""
    warns = []
    groups = {}
    for c in row.cmds:
        if c.counter and c.count is not None:
            groups.setdefault(c.group, []).append(c)
    for g, cs in groups.items():
        if len({c.count for c in cs}) > 1:
            warns.append("counts differ: " + ", ".join(f"{c.label} {c.count:,}" for c in cs))
    return warns


def row_matches(row):
    for label in ("rg -j1", "lib count"):
        c = row.cmd(label)
        if c and c.count is not None:
            return f"{c.count:,}"
    return ""


SUMMARY_COLS = ["lib count", "lib json", "lib stream", "rg -j1 -c", "rg -j1 --json", "grep", "rg all"]


def summary_table(rows):
    lines = ["| row | workload | matching lines | `rg -j1` ms | lib count | lib JSON | lib stream | `rg -j1 -c` | "
             "`rg -j1 --json` | GNU grep | rg all cores | peak RSS MiB: lib count / JSON / rg -j1 | notes |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        cols = {c.column: c for c in row.cmds if c.column}
        base = row.cmd(row.base) if row.base else None
        cells = [fmt_cell(cols.get(k), base) for k in SUMMARY_COLS]
        rss = " / ".join(mb(median(cols[k].rss)) if k in cols and cols[k].rss else "—"
                         for k in ("lib count", "lib json", "rg -j1"))
        notes = list(count_warnings(row))
        if row.name.endswith("gitignore"):
            plain, ign, rgno = cols.get("lib plain"), cols.get("lib count"), cols.get("rg -j1 --no-ignore")
            if plain and plain.times and base and base.times:
                notes.insert(0, f"plain walk {median(plain.times) / median(base.times):.2f}")
            if plain and ign and plain.times and ign.times:
                notes.insert(1, f"gitignore / plain walk {median(ign.times) / median(plain.times):.2f}")
            if rgno and rgno.times and base and base.times:
                notes.insert(2, f"rg -j1 --no-ignore {median(rgno.times) / median(base.times):.2f}")
        if row.note:
            notes.append(row.note)
        base_ms = fmt_ms(median(base.times)) if base and base.times else ("—" if base else "")
        lines.append(f"| {row.name} | {row.workload} | {row_matches(row)} | {base_ms} | " + " | ".join(cells)
                     + f" | {rss} | {'; '.join(notes)} |")
    return "\n".join(lines)


def pairs_table(rows):
    """Each command beside its peer, as a ratio (lower is faster)."""
    lines = ["| row | command | ms | peer | peer ms | ratio | peak RSS MiB (command / peer) |",
             "|---|---|---:|---|---:|---:|---:|"]
    for row in rows:
        for a, b in row.pairs:
            ca, cb = row.cmd(a), row.cmd(b)
            if not ca or not cb:
                continue
            ma = median(ca.times) if not ca.dead else None
            mb_ = median(cb.times) if not cb.dead else None
            ratio = f"{ma / mb_:.2f}" if ma and mb_ else (ca.dead or cb.dead or "—")
            rss = f"{mb(median(ca.rss)) if ca.rss else '—'} / {mb(median(cb.rss)) if cb.rss else '—'}"
            lines.append(f"| {row.name} | {a} | {fmt_ms(ma)} | {b} | {fmt_ms(mb_)} | {ratio} | {rss} |")
    return "\n".join(lines)


def detail_table(rows, short):
    lines = ["| row | command | matching lines | median ms | × base | min–max ms | CPU ms (user + sys) | "
             "peak RSS MiB |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for row in rows:
        base = row.cmd(row.base) if row.base else None
        for c in row.cmds:
            if c.dead or not c.times:
                ms, ratio, spread, cpu = c.dead or "—", "", "", ""
            else:
                ms = fmt_ms(median(c.times))
                ratio = f"{median(c.times) / median(base.times):.2f}" if base and base.times else ""
                spread = f"{fmt_ms(min(c.times))}–{fmt_ms(max(c.times))}"
                cpu = fmt_ms(median(c.cpu))
            cnt = "" if c.count is None else f"{c.count:,}"
            shown = c.shell(short).replace("|", "\\|")
            lines.append(f"| {row.name} | `{shown}` | {cnt} | {ms} | {ratio} | {spread} | {cpu} | "
                         f"{mb(median(c.rss)) if c.rss else '—'} |")
    return "\n".join(lines)


def threads_table(trows, counts, nproc):
    lines = ["| row | threads | lib count ms | lib stream ms | `rg -jN` ms | lib count / rg | lib stream / rg | "
             "lib speed-up (efficiency) | rg speed-up (efficiency) | notes |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in trows:
        cs = {c.label: c for c in row.cmds}

        def med(label):
            c = cs.get(label)
            return median(c.times) if c and not c.dead and c.times else None

        lib1 = med(f"lib count t{counts[0]}")
        first_j = nproc if counts[0] == "all" else int(counts[0])
        rg1 = med(f"rg -j{first_j} t{counts[0]}")
        warns = count_warnings(row)
        for n in counts:
            j = nproc if n == "all" else int(n)
            lc, ls = med(f"lib count t{n}"), med(f"lib stream t{n}")
            rg = med(f"rg -j{j} t{n}")
            first = counts[0]
            k = 1 if first == "all" else int(first)

            def eff(t1, tn):
                if t1 is None or tn is None:
                    return "—"
                s = t1 / tn
                return f"{s:.2f} ({s * k / j:.0%})"

            lines.append(f"| {row.name.split('@')[0]} | {n if n != 'all' else f'all ({j})'} | {fmt_ms(lc)} | "
                         f"{fmt_ms(ls)} | {fmt_ms(rg)} | "
                         f"{'—' if lc is None or rg is None else f'{lc / rg:.2f}'} | "
                         f"{'—' if ls is None or rg is None else f'{ls / rg:.2f}'} | {eff(lib1, lc)} | "
                         f"{eff(rg1, rg)} | {'; '.join(warns) if n == counts[0] else ''} |")
    return "\n".join(lines)


def node_table(rows):
    """The Node rows beside the C host's JSON report and beside a Node host
    that spawns rg --json and parses its lines. Each figure is "whole
    process / in process": the second is the time the host's work took
    inside an already started node (what an editor that is running pays),
    as node_search.mjs reports it; the C host's start is a few milliseconds,
    so its whole time stands for both."""
    lines = ["| row | C host JSON ms | node `search()` ms | × C host JSON | node `matches()` ms | "
             "threads -1 ms | node + `rg --json -j1` ms | node + `rg --json` all cores ms | "
             "`matches()` / rg -j1 | `matches()` threads -1 / rg all | node start ms | "
             "peak RSS MiB: search() / matches() / rg --json host |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        cs = {c.label: c for c in row.cmds}
        if "node search()" not in cs:
            continue

        def med(label, inner=False):
            c = cs.get(label)
            times = c.inner_times if c and inner else c.times if c else None
            return median(times) if c and not c.dead and times else None

        def both(label):
            return f"{fmt_ms(med(label))} / {fmt_ms(med(label, True))}"

        def ratio(a, b):
            return "—" if a is None or b is None else f"{a / b:.2f}"

        def ratios(a, b, b_inner=True):
            return f"{ratio(med(a), med(b))} / {ratio(med(a, True), med(b, b_inner))}"

        rgj = [lbl for lbl in cs if lbl.startswith("node rg --json")]
        rss = " / ".join(mb(median(cs[k].rss)) if cs[k].rss else "—"
                         for k in ("node search()", "node matches()", rgj[0]))
        lines.append(f"| {row.name} | {fmt_ms(med('lib json'))} | {both('node search()')} | "
                     f"{ratios('node search()', 'lib json', False)} | {both('node matches()')} | "
                     f"{both('node matches() threads -1')} | {both(rgj[0])} | {both(rgj[1])} | "
                     f"{ratios('node matches()', rgj[0])} | {ratios('node matches() threads -1', rgj[1])} | "
                     f"{fmt_ms(med('node startup'))} | {rss} |")
    return "\n".join(lines)


def first_line(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


def machine_text(bench, args, started, load):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    except OSError:
        pass
    # The library's own sources: the last commit that touched them.
    lib_paths = ["src", "include", "CMakeLists.txt", "cmake"]
    commit = first_line(["git", "-C", REPO, "log", "-1", "--format=%h (%cd) %s", "--date=short", "--"] + lib_paths)
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no", "--"] + lib_paths,
                           capture_output=True, text=True).stdout.strip()
    lines = [
        f"- date: {started.strftime('%Y-%m-%d %H:%M UTC')}",
        f"- machine: `nproc` {bench.nproc}, CPU {cpu}, {os.uname().sysname} {os.uname().release}; "
        f"load average at start {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}",
        f"- library: {'--lib ' + bench.lib if args.lib else args.build_type + ' build; its sources as of ' + commit}"
        f"{' (with uncommitted changes)' if dirty and not args.lib else ''}",
        f"- peers: {first_line([bench.rg, '--version'])}; {first_line([bench.grep, '--version'])}; "
        f"all cores = `-j{bench.all_j}`; every command runs with `LC_ALL=C`, its output going to a file in "
        f"`{args.sink}` (not /dev/null, where GNU grep stops at the first match)",
        f"- {args.rounds} timed rounds after {args.warmup} warm-up round(s), medians; "
        f"commands interleaved within each round; timeout {args.timeout:g} s",
    ]
    for name, info in sorted(bench.corpora.info.items()):
        lines.append(f"- corpus `{name}`: {info['files']:,} files, {info['bytes'] / MIB:.1f} MiB"
                     f" ({info['bytes'] / 1e6:.0f} MB)")
    return "\n".join(lines)


def main():
    default_dir = os.environ.get("TDGREP_BENCH_DIR") or os.path.join(REPO, "bench", ".corpus")
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    ap.add_argument("--warmup", type=int, default=1, help="warm-up rounds, not counted (default 1); the "
                    "first one also checks the match counts")
    ap.add_argument("--rows", help="comma-separated row names (default: all); see --list")
    ap.add_argument("--threads", help='scaling table, e.g. 1,2,4,8,all: the library with "threads":N '
                    "beside rg -jN on the tree rows chosen (literal, repo, tiny)")
    ap.add_argument("--lib", help="time this libtandrel-grep.so instead of building one")
    ap.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    ap.add_argument("--build-type", default="RelWithDebInfo")
    ap.add_argument("--dir", default=default_dir, help="corpus cache (default $TDGREP_BENCH_DIR or bench/.corpus)")
    ap.add_argument("--headers-src", default="/usr/include")
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else os.path.join(default_dir, "out")
    ap.add_argument("--sink", default=shm, help="directory of the file that takes each command's output "
                    "(default /dev/shm)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per command run (default 60)")
    ap.add_argument("--all-cores", type=int, help="thread count of the all-cores rg (default nproc)")
    ap.add_argument("--output", help="also write the tables to this file")
    ap.add_argument("--node", action="store_true", help="add the Node package's commands to the literal and "
                    "const rows (packed and installed offline into the build directory)")
    ap.add_argument("--list", action="store_true", help="list the rows and exit")
    ap.add_argument("--corpora-only", action="store_true", help="build the corpora and exit")
    args = ap.parse_args()
    args.dir = os.path.abspath(args.dir)
    # npm runs in a directory of its own: a relative build directory would be read from there.
    args.build_dir = os.path.abspath(args.build_dir)

    bench = Bench(args)
    defs = bench.row_defs()
    if args.list:
        for name in defs:
            print(name)
        return
    names = list(defs) if not args.rows else [n.strip() for n in args.rows.split(",") if n.strip()]
    unknown = [n for n in names if n not in defs]
    if unknown:
        sys.exit(f"unknown rows: {', '.join(unknown)} (known: {', '.join(defs)})")
    if args.corpora_only:
        for n in names:
            if defs[n][1]:
                bench.corpora.ensure(defs[n][1])
        return
    counts = [t.strip() for t in args.threads.split(",")] if args.threads else []
    for t in counts:
        if t != "all" and not t.isdigit():
            sys.exit(f"--threads: {t!r} is neither a number nor 'all'")

    bench.build()
    if args.node:
        bench.build_node()
    rows = [defs[n][0]() for n in names]
    trows = bench.thread_rows(rows, counts) if counts else []
    t0, started, load0 = time.time(), datetime.datetime.now(datetime.timezone.utc), os.getloadavg()
    run_rows(bench, rows + trows, args.rounds, args.warmup, args.timeout, args.sink)
    text = ["## Search benchmark", "", machine_text(bench, args, started, load0), "",
            "Ratios are to the row's `rg -j1 -n --no-ignore` (lower is faster); the batch row has no peer.", "",
            summary_table(rows), ""]
    if any(r.pairs for r in rows):
        text += ["### Beside the peers: the tool, the library on all cores, grep_search_each", "",
                 pairs_table(rows), ""]
    if args.node:
        text += ["### Node.js hosts", "", node_table(rows), ""]
    if trows:
        text += ['### Threads: the library with `"threads":N` beside `rg -jN -n --no-ignore`', "",
                 threads_table(trows, counts, bench.nproc), ""]
    short = {bench.host: "search_host", bench.lib: "LIB", bench.rg: "rg", bench.grep: "grep",
             bench.tool: "tandrel-grep",
             **({bench.node: "node", bench.node_script: "node_search.mjs"} if args.node else {}),
             bench.cache + os.sep: ""}
    load = os.getloadavg()
    text += [f"Load average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}.", ""]
    text += ["### Every command", "",
             f"`search_host` is bench/search_host.c, `LIB` `{bench.lib}`; corpus paths are relative to "
             f"`{bench.cache}`.", "", detail_table(rows, short), "", f"(run took {time.time() - t0:.0f} s)", ""]
    out = "\n".join(text)
    print(out)
    if args.output:
        with open(args.output, "w") as f:
            f.write(out)


if __name__ == "__main__":
    main()
