// Required literals: what they are for the patterns that matter, that every
// line the engine matches holds one of them, and that the buffer search
// finds exactly their first occurrences.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grep_core/pattern/regex_literals.h"
#include "support/generators.h"
#include "support/reference_matchers.h"

namespace {

std::set<std::string> literal_set(const char *pattern, bool cs) {
  regex_literals lits(pattern, cs);
  return {lits.literals().begin(), lits.literals().end()};
}

using S = std::set<std::string>;

TEST(RegexLiterals, LongestRunThatNoMatchSkips) {
  const struct {
    const char *pattern;
    bool cs;
    S literals; // empty: none, every line is a candidate
  } cases[] = {
      {"\\w+_MAX", true, {"_MAX"}},
      {"[A-Z]+_SUSPEND", true, {"_SUSPEND"}},
      {"pthread_mutex_[a-z]+", true, {"pthread_mutex_"}},
      {"O_NONBLOCK|SIGKILL|EINTR|PTHREAD_MUTEX_INITIALIZER", true,
       {"O_NONBLOCK", "SIGKILL", "EINTR", "PTHREAD_MUTEX_INITIALIZER"}},
      {"\\d+", true, {}},
      {"a*a*a*a*a*a*b", true, {"b"}},
      {"colou?r", true, {"colo"}},
      {"ab+c", true, {"ab"}},   // `+` keeps its atom; a run goes on from its last
      {"ab+cd", true, {"bcd"}},
      {"xa*y", true, {"x"}},    // `*` breaks the run
      {"^foo|bar", true, {"foo", "bar"}},
      {"a|", true, {}},          // the empty alternative needs nothing
      {"\\d|x", true, {}},       // remainder `|x`: empty left alternative
      {"\\dab|x", true, {"ab", "x"}}, // the remainder after the escape splits
      {"]a|b", true, {"]"}},     // counter below 0 at the `|`: `]` then a or b
      {"ab|abc", true, {"ab"}},  // abc implies ab
      {"a\\.b\\", true, {"a.b\\"}}, // escapes and the lone trailing backslash
      {"a\\|b", true, {"a|b"}},
      {"ab$", true, {"ab"}},
      {"[a]b", true, {"ab"}},    // a set of one byte is that byte
      {"[abc", true, {}},        // unclosed set to the end: a class
      {"Foo", false, {"foo"}},   // folded when case is ignored
      {"[fF]oo", true, {"oo"}},
      {"[fF]oo", false, {"foo"}}, // fold partners count as one byte
      {"\\Foo", false, {"foo"}},  // the exact escape is looked for folded: a superset
      {"*a", true, {"*a"}},       // a leading quantifier is a byte
      {"", true, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(literal_set(c.pattern, c.cs), c.literals) << c.pattern << " cs=" << c.cs;
}

bool holds_folded(const std::string &line, const std::string &lit, bool cs) {
  if (lit.size() > line.size())
    return false;
  for (size_t s = 0; s + lit.size() <= line.size(); ++s) {
    size_t i = 0;
    while (i < lit.size() &&
           (cs ? line[s + i] == lit[i]
               : std::tolower(static_cast<unsigned char>(line[s + i])) == static_cast<unsigned char>(lit[i])))
      ++i;
    if (i == lit.size())
      return true;
  }
  return false;
}

// Every line the engine matches holds one of the literals, over random
// patterns full of the odd rules, in both case modes.
TEST(RegexLiterals, EveryMatchingLineHoldsOne) {
  pattern_maker make(1234);
  int filtered = 0, matched = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string pattern = make();
    const bool cs = round % 2;
    regex_literals lits(pattern, cs);
    for (int k = 0; k < 6; ++k) {
      const std::string line = make.line(10);
      int32_t col = 0, len = 0;
      const bool expected = reference::regex_find(pattern.c_str(), line.c_str(), cs, &col, &len);
      const bool candidate = regex_literals::cursor(lits, line).next(0) != SIZE_MAX;
      ASSERT_EQ(lits.occurs_in(line), candidate) << "pattern '" << pattern << "' line '" << line << "' cs=" << cs;
      ASSERT_TRUE(candidate || !expected) << "pattern '" << pattern << "' line '" << line << "' cs=" << cs;
      matched += expected;
      filtered += !candidate;
    }
  }
  EXPECT_GT(filtered, 10000); // the filter does turn lines away
  EXPECT_GT(matched, 10000);
}

// next(from) is the first start >= from of any literal, for every
// from in turn on one text (the remembered positions must not go stale).
TEST(RegexLiterals, FindGivesEveryFirstOccurrence) {
  pattern_maker make(77);
  const char *patterns[] = {"ab|ba|a\\]", "Ab|xA", "a", "A", "aab|b\\xb", "ab+a|bb"};
  for (const char *pattern : patterns) {
    for (bool cs : {true, false}) {
      regex_literals lits(pattern, cs);
      ASSERT_FALSE(lits.none()) << pattern;
      for (int round = 0; round < 300; ++round) {
        std::string text = make.line(40);
        for (char &ch : text)
          if (make.roll(2))
            ch = "aAbB]x"[make.roll(6)];
        regex_literals::cursor cursor(lits, text);
        for (size_t from = 0; from <= text.size() + 1; ++from) {
          size_t expected = SIZE_MAX;
          for (const std::string &lit : lits.literals())
            for (size_t s = from; s + lit.size() <= text.size() && s < expected; ++s)
              if (holds_folded(text.substr(s, lit.size()), lit, cs))
                expected = s;
          ASSERT_EQ(cursor.next(from), expected) << pattern << " cs=" << cs << " text '" << text << "' from " << from;
        }
        ASSERT_EQ(lits.occurs_in(text), cursor.next(0) != SIZE_MAX) << pattern << " text '" << text << "'";
        ASSERT_EQ(lits.first_in(text), cursor.next(0)) << pattern << " text '" << text << "'";
        const std::string longer = text + std::string(300, '#') + text;
        ASSERT_EQ(lits.occurs_in(longer), cursor.next(0) != SIZE_MAX) << pattern << " text '" << longer << "'";
        // Back to the start: the remembered positions lie ahead of it.
        ASSERT_EQ(cursor.next(0), regex_literals::cursor(lits, text).next(0));
      }
    }
  }
  regex_literals none("\\d+", true);
  EXPECT_TRUE(none.none());
  regex_literals::cursor every(none, "abc");
  EXPECT_EQ(every.next(2), 2u);
  EXPECT_EQ(every.next(3), 3u);
  EXPECT_EQ(every.next(4), SIZE_MAX);
}

} // namespace
