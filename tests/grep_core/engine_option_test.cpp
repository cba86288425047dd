// The options "engine" and "multiline": read like the other options (a
// value of another type is ignored), an engine implies "regex".
#include <cstdint>

#include <gtest/gtest.h>

#include "grep_core/search_options.h"

namespace {

struct engine_case {
  const char *json;
  int8_t engine;
  bool regex;
  bool multiline;
};

TEST(EngineOption, ReadsTheNameAndImpliesRegex) {
  const engine_case cases[] = {
      {"{}", GREP_ENGINE_NONE, false, false},
      {R"({"engine":"re2"})", GREP_ENGINE_RE2, true, false},
      {R"({"engine":"pcre2","regex":false})", GREP_ENGINE_PCRE2, true, false},
      {R"({"engine":"auto","multiline":true})", GREP_ENGINE_AUTO, true, true},
      {R"({"engine":"RE2"})", GREP_ENGINE_UNKNOWN, true, false}, // names are exact
      {R"({"engine":""})", GREP_ENGINE_UNKNOWN, true, false},
      {R"({"engine":1,"multiline":1})", GREP_ENGINE_NONE, false, false},
      {R"({"engine":null,"multiline":"true"})", GREP_ENGINE_NONE, false, false},
      {R"({"engine":["re2"]})", GREP_ENGINE_NONE, false, false},
      {R"({"engine":"re2","engine":"pcre2"})", GREP_ENGINE_RE2, true, false}, // the first one counts
  };
  for (const engine_case &c : cases) {
    grep_opts o;
    ASSERT_TRUE(grep_opts_parse_json(&o, c.json));
    grep_opts_guard guard(&o);
    EXPECT_EQ(o.engine, c.engine) << c.json;
    EXPECT_EQ(o.regex, c.regex) << c.json;
    EXPECT_EQ(o.multiline, c.multiline) << c.json;
  }
}

} // namespace
