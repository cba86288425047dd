// Seeded generators of test inputs, shared by the matcher tests, so that
// every comparison with an oracle draws from the same kinds of input.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// Texts of up to max_len bytes drawn from an alphabet.
struct random_text {
  std::mt19937 rng{20240611};
  std::string operator()(const std::string &alphabet, int max_len) {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, max_len)(rng);
    for (int i = 0; i < n; ++i)
      s += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  }
};

// Patterns built from the constructs that decide where a match may begin:
// folding letters, classes, exact escapes, sets with signed ranges, the dot,
// quantifiers (also with no atom), alternation in remainders, anchors,
// unclosed sets and a trailing backslash.
struct tricky_pattern {
  std::mt19937 rng{770113};
  std::string operator()() {
    static const char *const atoms[] = {
        "a", "A", "b", "B", "_", "-", "]", "^", "$", "|", "*", "+", "?", ".", "1", " ",
        "\xC3", "\x80", "\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\a", "\\A", "\\|", "\\$",
        "\\[", "\\\\", "\\*", "\\.", "\\^", "[ab]", "[^a]", "[A-Z]", "[a-c]", "[\x80-\xC3]",
        "[a-\xC3]", "[\xC0-a]", "[\xFF-\x80]", "\xFF", "[]", "[^]", "[a-]", "[-a]", "[|]", "[\\d]", "[", "[^", "[A]"};
    const size_t atom_count = sizeof atoms / sizeof atoms[0];
    std::string p;
    if (roll(6) == 0)
      p += '^';
    if (roll(12) == 0) { // more alternatives than are kept apart
      for (int i = static_cast<int>(roll(6)) + 6; i > 0; --i)
        p += std::string(atoms[roll(atom_count)]) + atoms[roll(atom_count)] + "|";
      return p + atoms[roll(atom_count)];
    }
    const int n = static_cast<int>(roll(6));
    for (int i = 0; i < n; ++i) {
      p += atoms[roll(atom_count)];
      if (roll(3) == 0)
        p += "*+?"[roll(3)];
      if (roll(5) == 0)
        p += '|';
    }
    switch (roll(8)) {
    case 0: p += '$'; break;
    case 1: p += '\\'; break;
    case 2: p += '|'; break;
    default: break;
    }
    return p;
  }
  size_t roll(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
};

// Patterns weighted towards the odd rules of the language: remainders that
// split at `|` (after an escape, or with the bracket counter off zero),
// empty alternatives, `^` and `$` in odd places, sets without `]`, signed
// and folded ranges, quantifiers read as atoms, a lone trailing backslash;
// and lines made of the bytes they can match.
struct pattern_maker {
  std::mt19937 rng;
  explicit pattern_maker(unsigned seed) : rng(seed) {}

  size_t roll(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  std::string atom() {
    static const char *const atoms[] = {
        "a", "A", "b", "B", "_", "-", "]", "^", "$", "|", "*", "+", "?", ".", "1", " ", "x", "\xC3", "\x80",
        "\xFF", "\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\a", "\\A", "\\|", "\\$", "\\[", "\\]", "\\\\",
        "\\*", "\\.", "\\^", "\\n", "[ab]", "[^a]", "[A-Z]", "[a-c]", "[\x80-\xC3]", "[a-\xC3]", "[\xC0-a]",
        "[\xFF-\x80]", "[]", "[^]", "[a-]", "[-a]", "[|]", "[\\d]", "[", "[^", "[A]", "[B-a]", "[a|b]", "]|",
        "\\d|", "ab", "AB", "aa"};
    return atoms[roll(sizeof atoms / sizeof atoms[0])];
  }

  std::string operator()() {
    std::string p;
    if (roll(6) == 0)
      p += '^';
    if (roll(10) == 0) { // a flat alternation
      for (int i = static_cast<int>(roll(5)) + 1; i > 0; --i)
        p += atom() + atom() + "|";
      return p + atom();
    }
    const int n = static_cast<int>(roll(7));
    for (int i = 0; i < n; ++i) {
      p += atom();
      if (roll(3) == 0)
        p += "*+?"[roll(3)];
      if (roll(8) == 0)
        p += "*+?"[roll(3)]; // a quantifier read as an atom
      if (roll(5) == 0)
        p += '|';
      if (roll(12) == 0)
        p += '$';
    }
    switch (roll(8)) {
    case 0: p += '$'; break;
    case 1: p += '\\'; break;
    case 2: p += '|'; break;
    default: break;
    }
    return p;
  }

  std::string line(size_t max_len) {
    static const std::string bytes = "aAbBx1 _-|[]\\$^*+?.\x80\xC3\xA9\xFF\tn";
    std::string s;
    const size_t n = roll(max_len + 1);
    for (size_t i = 0; i < n; ++i)
      s += bytes[roll(bytes.size())];
    return s;
  }
};

