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

