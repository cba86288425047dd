// Which engine should decide the lines that can match? The matcher alone
// (no file I/O), over every line of a tree loaded into memory once:
//   engine      the backtracking engine with its shortcuts, every line
//   dfa         the lazy line automaton, then backtracking from its leftmost
//               start on the lines it accepts
//   lits+dfa    the required literals searched in the whole buffer, the
//               automaton on the lines that hold one, then backtracking
//   re2         RE2 (Latin-1, the pattern translated span by span) on every
//               line, then backtracking on the lines it accepts
//   hs          Vectorscan over the whole buffer (translated likewise, line
//               breaks excluded from every class), then backtracking on the
//               lines it reports
// Every variant must report the same lines and the same column sum.
//
// Build and run: bash bench/automaton_choice.sh [ROOT]
#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <hs/hs.h>
#include <re2/re2.h>

#include "grep_core/pattern/pattern_engine.h"
#include "grep_core/pattern/regex_dfa.h"
#include "grep_core/pattern/regex_literals.h"
#include "grep_core/pattern/regex_parse.h"
#include "grep_core/pattern/regex_split_table.h"

namespace {

struct corpus {
  std::string text;  // files one after another, each ending in a line break
  std::string lines; // the same with every line break a NUL
  std::vector<size_t> starts;
};

corpus load(const char *root) {
  corpus c;
  for (const auto &e : std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file() || e.is_symlink())
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.substr(0, 8192).find('\0') != std::string::npos)
      continue;
    body = body.substr(0, body.find('\0'));
    if (!body.empty() && body.back() != '\n' && body.back() != '\r')
      body.push_back('\n');
    c.text += body;
  }
  c.lines = c.text;
  size_t s = 0;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    if (c.lines[i] == '\n' || c.lines[i] == '\r') {
      const bool crlf = c.lines[i] == '\r' && i + 1 < c.lines.size() && c.lines[i + 1] == '\n';
      c.lines[i] = '\0';
      c.starts.push_back(s);
      if (crlf)
        c.lines[++i] = '\0';
      s = i + 1;
    }
  }
  return c;
}

// The pattern in common syntax, span by span as the engine reads it; every
// atom a byte class. `no_breaks` leaves NUL, LF and CR out of every class.
std::string translate(std::string_view pat, size_t q, size_t e, const std::vector<uint32_t> &split,
                      bool no_breaks) {
  if (q == e)
    return "";
  if (e - q == 1 && pat[q] == '$')
    return "$";
  if (pat[q] != '\\' && !split.empty() && split[q] < e)
    return "(?:" + translate(pat, q, split[q], split, no_breaks) + "|" +
           translate(pat, split[q] + 1, e, split, no_breaks) + ")";
  const size_t after = q + re_atom_len(pat, q, e);
  const char quantifier = after < e ? pat[after] : '\0';
  std::string cls = "[";
  char hex[8];
  for (int c = 1; c < 256; ++c) {
    if (no_breaks && (c == '\n' || c == '\r'))
      continue;
    if (re_atom_match(pat, q, e, static_cast<unsigned char>(c), false)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      cls += hex;
    }
  }
  cls += "]";
  if (quantifier == '*' || quantifier == '+' || quantifier == '?')
    return cls + quantifier + translate(pat, after + 1, e, split, no_breaks);
  return cls + translate(pat, after, e, split, no_breaks);
}

std::string translate(std::string_view pat, bool no_breaks) {
  const size_t first = !pat.empty() && pat[0] == '^' ? 1 : 0;
  return (first ? "^" : "") + translate(pat, first, pat.size(), build_split_table(pat), no_breaks);
}

struct tally {
  long lines = 0;
  long col_sum = 0;
};

double seconds(const std::function<void()> &f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The line holding text offset `o`.
size_t line_of(const corpus &c, size_t o) {
  return static_cast<size_t>(std::upper_bound(c.starts.begin(), c.starts.end(), o) - c.starts.begin()) - 1;
}

} // namespace

int main(int argc, char **argv) {
  const char *root = argc > 1 ? argv[1] : "/usr/include";
  const corpus c = load(root);
  std::printf("%s: %zu MB, %zu lines\n", root, c.text.size() >> 20, c.starts.size());
  const char *patterns[] = {"[A-Z]+_SUSPEND", "\\w+_MAX", "O_NONBLOCK|SIGKILL|EINTR|PTHREAD_MUTEX_INITIALIZER",
                            "pthread_mutex_[a-z]+", "\\d+", "a*a*a*a*a*a*b"};
  std::printf("| pattern | lines | engine ms | dfa ms | lits+dfa ms | re2 ms | hs ms |\n|---|---:|---:|---:|---:|---:|---:|\n");
  for (const char *pattern : patterns) {
    regex_program program(pattern);
    auto backtrack = [&](size_t line, size_t from, tally &t) {
      int32_t col = 0, len = 0;
      if (program.find_first(c.lines.data() + c.starts[line] + from, true, &col, &len)) {
        ++t.lines;
        t.col_sum += col + static_cast<long>(from);
      }
    };
    tally te, td, tl, tr, th;
    const double engine = seconds([&] {
      for (size_t i = 0; i < c.starts.size(); ++i)
        backtrack(i, 0, te);
    });
    regex_dfa dfa(pattern, true);
    auto automaton = [&](size_t i, tally &t) {
      const char *b = c.lines.data() + c.starts[i];
      const char *e = b + std::strlen(b);
      size_t end = 0;
      const regex_dfa::verdict v = dfa.line_has_match(b, e, &end);
      if (v == regex_dfa::verdict::no)
        return;
      // A match found early leaves few starts to try; else find the start.
      const size_t s = v == regex_dfa::verdict::yes && end >= 256 ? dfa.leftmost_start(b, e) : SIZE_MAX;
      backtrack(i, s == SIZE_MAX ? 0 : s, t);
    };
    const double automaton_only = seconds([&] {
      for (size_t i = 0; i < c.starts.size(); ++i)
        automaton(i, td);
    });
    regex_literals lits(pattern, true);
    const double with_literals = seconds([&] {
      regex_literals::cursor cur(lits, c.text);
      for (size_t o = cur.next(0); o != SIZE_MAX;) {
        const size_t i = line_of(c, o);
        automaton(i, tl);
        o = i + 1 < c.starts.size() ? cur.next(c.starts[i + 1]) : SIZE_MAX;
      }
    });
    RE2::Options opt;
    opt.set_encoding(RE2::Options::EncodingLatin1);
    opt.set_log_errors(false);
    RE2 re(translate(pattern, false), opt);
    const double re2 = seconds([&] {
      for (size_t i = 0; i < c.starts.size(); ++i) {
        const char *b = c.lines.data() + c.starts[i];
        if (RE2::PartialMatch(re2::StringPiece(b, std::strlen(b)), re))
          backtrack(i, 0, tr);
      }
    });
    hs_database_t *db = nullptr;
    hs_compile_error_t *err = nullptr;
    double hs = -1;
    const std::string hs_pattern = translate(pattern, true);
    if (hs_compile(hs_pattern.c_str(), HS_FLAG_ALLOWEMPTY, HS_MODE_BLOCK, nullptr, &db, &err) == HS_SUCCESS) {
      hs_scratch_t *scratch = nullptr;
      hs_alloc_scratch(db, &scratch);
      struct ctx {
        const corpus *c;
        std::vector<size_t> hits;
        size_t next_line_start;
      } x{&c, {}, 0};
      hs = seconds([&] {
        hs_scan(db, c.text.data(), static_cast<unsigned>(c.text.size()), 0, scratch,
                [](unsigned, unsigned long long, unsigned long long to, unsigned, void *p) -> int {
                  auto &x = *static_cast<ctx *>(p);
                  if (to < x.next_line_start && !x.hits.empty())
                    return 0; // this line is already reported
                  const size_t i = line_of(*x.c, to == 0 ? 0 : to - 1);
                  if (x.hits.empty() || x.hits.back() != i)
                    x.hits.push_back(i);
                  x.next_line_start = i + 1 < x.c->starts.size() ? x.c->starts[i + 1] : SIZE_MAX;
                  return 0;
                },
                &x);
        for (size_t i : x.hits)
          backtrack(i, 0, th);
      });
      hs_free_scratch(scratch);
      hs_free_database(db);
    } else {
      hs_free_compile_error(err);
    }
    std::printf("| `%s` | %ld | %.0f | %.0f | %.0f | %.0f | %.0f |\n", pattern, te.lines, engine * 1000,
                automaton_only * 1000, with_literals * 1000, re2 * 1000, hs * 1000);
    if (td.lines != te.lines || tl.lines != te.lines || tr.lines != te.lines || (hs >= 0 && th.lines != te.lines) ||
        td.col_sum != te.col_sum || tl.col_sum != te.col_sum || tr.col_sum != te.col_sum)
      std::printf("  MISMATCH: dfa %ld lits %ld re2 %ld hs %ld\n", td.lines, tl.lines, tr.lines, th.lines);
  }
  return 0;
}
