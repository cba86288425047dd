/*
 * Turns one search-and-replace item into line edits without writing to the files.
 * expand_pattern_item checks the item, hands its other members to the search as options and runs
 * it. Each matching line comes back through on_match or on_written with its spans, take_line
 * passes over files already seen, and replaced_line builds the new text. They share one
 * expand_state: once its failed flag is set, later callbacks return at once, and the reason is
 * reported after the search returns.
 */
#include "replace_core/tree_replace.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "grep_core/base/last_error.h"
#include "grep_core/search_options.h"
#include "replace_core/match_captures.h"
#include "replace_core/replacement_text.h"
#include "search_core/file_scan.h"
#include "search_core/match_fields.h"
#include "search_core/search_driver.h"

namespace {

// Members of the item that are not search options.
constexpr const char *kItemKeys[] = {"root", "pattern", "replacement", "expect_count"};
// Search options that would not give the matches to replace.
constexpr const char *kRefused[] = {"invert", "files_without_match", "multiline"};
// Options the search of an item always has: every match of every line, and
// nothing around them.
constexpr const char *kForced[] = {"max_results", "max_per_file", "context_lines", "submatches"};

struct expand_state {
  search_session *session = nullptr;
  std::vector<pattern_file_edits> *out = nullptr;
  std::vector<replacement_piece> pieces;
  // When true, pieces holds the one replacement text, used as it stands, and captures stays null.
  bool literal = true;
  std::unique_ptr<match_captures> captures;
  std::vector<match_span> spans;
  match_fields fields; // a written match, unpacked
  // Views into the line being replaced, good only until that line's text goes away.
  std::vector<std::string_view> groups;
  // Counts replaced matches, also those whose replacement equals the original text; this is what
  // expect_count is compared with.
  int64_t matches = 0;
  // One file reached by two paths of the walk (a link beside its target) is
  // replaced, and counted, once: the path met later is passed over.
  std::string current_path;
  bool skip_current = false;
  std::vector<std::pair<dev_t, ino_t>> files_seen;
  bool failed = false;
  std::string failure;
};

// Copies the text between the spans and puts the replacement in place of each. Columns are byte
// positions from 1: in "foo bar" a span of column 5 and length 3 starts at offset 4, so "foo " is
// copied first and pos moves on to 7.
std::string replaced_line(expand_state *st, std::string_view line, const std::vector<match_span> &spans) {
  std::string out;
  size_t pos = 0;
  for (const match_span &m : spans) {
    const size_t start = static_cast<size_t>(m.col - 1), length = static_cast<size_t>(m.len);
    // A span that begins inside the previous one or runs past the line is passed over and not
    // counted.
    if (start < pos || start + length > line.size())
      continue;
    out.append(line, pos, start - pos);
    if (st->literal) {
      out.append(st->pieces.empty() ? std::string() : st->pieces.front().literal);
    } else {
      if (!st->captures->groups(line, start, length, &st->groups)) {
        st->failed = true;
        st->failure = "the replacement's groups could not be read at a match";
        // The empty text is no result: the caller must look at failed before using it.
        return {};
      }
      out += expand_replacement(
          st->pieces,
          [&](int n) {
            // A number beyond the pattern's groups expands to nothing, as $7 does with two groups.
            return n >= 0 && static_cast<size_t>(n) < st->groups.size() ? std::string(st->groups[static_cast<size_t>(n)])
                                                                     : std::string();
          },
          [&](const std::string &name) {
            const int n = st->captures->group_number(name);
            // An unknown name arrives as -1 and expands to nothing as well.
            return n >= 0 && static_cast<size_t>(n) < st->groups.size() ? std::string(st->groups[static_cast<size_t>(n)])
                                                                     : std::string();
          });
    }
    pos = start + length;
    ++st->matches;
  }
  out.append(line, pos, std::string_view::npos);
  return out;
}

// One matching line and its matches, in walk order.
void take_line(expand_state *st, const char *file_path, int32_t line_number, std::string_view line,
               const std::vector<match_span> &spans) {
  // The file is identified once per run of lines with the same path, so a file's lines must arrive
  // together. If a path came back after another file, its own identity would already be in the
  // list and its remaining lines would be skipped.
  if (st->current_path != file_path) {
    st->current_path = file_path;
    st->skip_current = false;
    struct stat sb;
    // A file whose identity cannot be read is still replaced, but is not remembered.
    if (::stat(file_path, &sb) == 0) {
      const auto id = std::make_pair(sb.st_dev, sb.st_ino);
      for (const auto &seen : st->files_seen)
        st->skip_current = st->skip_current || seen == id;
      if (!st->skip_current)
        st->files_seen.push_back(id);
    }
  }
  if (st->skip_current || spans.empty())
    return;
  const int64_t before = st->matches;
  std::string replaced = replaced_line(st, line, spans);
  // With every span passed over, the file must not get an entry for this line.
  if (st->failed || st->matches == before)
    return;
  std::vector<pattern_file_edits> &out = *st->out;
  if (out.empty() || out.back().path != file_path)
    out.push_back({file_path, {}, 0});
  out.back().matches += st->matches - before;
  // A line that comes out the same needs no edit, though its matches stay counted.
  if (replaced != line)
    out.back().lines.push_back({line_number, std::string(line), std::move(replaced)});
}

void on_match(void *context, const char *file_path, int32_t line_number, int32_t, const char *line_text,
              const line_array *, int32_t, int32_t) {
  auto *st = static_cast<expand_state *>(context);
  if (st->failed)
    return;
  // Without a list, the spans of the previous line must not be applied to this one.
  if (!list_line_matches(&st->session->matcher, line_text, &st->spans))
    st->spans.clear();
  take_line(st, file_path, line_number, line_text, st->spans);
}

// A match that a worker of a threaded search found and listed ("submatches").
void on_written(void *context, const written_match *m) {
  auto *st = static_cast<expand_state *>(context);
  if (st->failed)
    return;
  if (!m->json) {
    // Passing over it would leave a match unreplaced.
    st->failed = true;
    st->failure = "out of memory listing a match";
    return;
  }
  unpack_match_fields(&st->fields, m->file_path, m->json);
  st->spans.clear();
  for (size_t k = 0; k < st->fields.match.submatch_count; ++k)
    st->spans.push_back({st->fields.match.submatches[k].col, st->fields.match.submatches[k].len});
  // The line as the handler sees it: up to its first NUL.
  take_line(st, m->file_path, st->fields.match.line, st->fields.match.text, st->spans);
}

// Returns false so that a caller can set the message and leave in one statement; the format takes
// exactly one string.
bool refuse(const char *format, const char *what) {
  td_grep_set_last_error(format, what);
  return false;
}

} // namespace

bool expand_pattern_item(const td_json_value &item, std::vector<pattern_file_edits> *out) {
  const auto root = item.FindMember("root");
  const auto pattern = item.FindMember("pattern");
  const auto replacement = item.FindMember("replacement");
  if (root == item.MemberEnd() || !root->value.IsString())
    return refuse("A pattern item needs %s (a string)", "'root'");
  if (pattern == item.MemberEnd() || !pattern->value.IsString())
    return refuse("A pattern item needs %s (a string)", "'pattern'");
  if (replacement == item.MemberEnd() || !replacement->value.IsString())
    return refuse("A pattern item needs %s (a string)", "'replacement'");
  // -1 stands for no expectation, since 0 is a valid one: the pattern must then match nowhere.
  int64_t expect = -1;
  if (const auto m = item.FindMember("expect_count"); m != item.MemberEnd()) {
    if (!m->value.IsInt64() || m->value.GetInt64() < 0)
      return refuse("%s must be a count from 0", "'expect_count'");
    expect = m->value.GetInt64();
  }
  // The item's other members are the search's options. They are written
  // straight from the item: copying a value with an allocator goes through
  // the JSON library's default stack, which is not null-safe.
  td_json_buffer text;
  td_json_writer writer(text);
  writer.StartObject();
  for (auto m = item.MemberBegin(); m != item.MemberEnd(); ++m) {
    const std::string_view key(m->name.GetString(), m->name.GetStringLength());
    bool skip = false;
    for (const char *k : kItemKeys)
      skip = skip || key == k;
    // Forced options given in the item are dropped without a message, so they cannot limit or
    // widen what the search reports.
    for (const char *k : kForced)
      skip = skip || key == k;
    // An explicit false is harmless and goes through to the search; any other value, even one that
    // is not a boolean, refuses the item.
    for (const char *k : kRefused)
      if (key == k && !(m->value.IsBool() && !m->value.GetBool()))
        return refuse("'%s' cannot be used in a pattern item", k);
    if (!skip) {
      m->name.Accept(writer);
      m->value.Accept(writer);
    }
  }
  // The item's own "submatches" was left out above, so the key appears once and is true. The spans
  // to replace come from it.
  writer.Key("submatches");
  writer.Bool(true);
  writer.EndObject();

  search_session session;
  const std::string root_path(root->value.GetString(), root->value.GetStringLength());
  const std::string pattern_text(pattern->value.GetString(), pattern->value.GetStringLength());
  if (!search_open(&session, root_path.c_str(), pattern_text.c_str(), text.GetString()))
    return false;
  expand_state st;
  st.session = &session;
  st.out = out;
  const std::string_view repl(replacement->value.GetString(), replacement->value.GetStringLength());
  const int8_t engine = session.opts.engine;
  if (engine == GREP_ENGINE_RE2 || engine == GREP_ENGINE_PCRE2 || engine == GREP_ENGINE_AUTO) {
    st.literal = false;
    st.pieces = parse_replacement(repl);
    const bool cs = session.opts.case_sensitive;
    // The automatic engine tries RE2 first and PCRE2 only when RE2 refuses the pattern, as it does
    // a lookahead. With RE2 named there is no second try, and with PCRE2 named RE2 is not asked.
    if (engine != GREP_ENGINE_PCRE2)
      st.captures = match_captures::compile(pattern_text, false, cs);
    if (!st.captures && engine != GREP_ENGINE_RE2)
      st.captures = match_captures::compile(pattern_text, true, cs);
    if (!st.captures)
      return refuse("Cannot read the groups of pattern '%s'", pattern_text.c_str());
  } else {
    // Without an engine the text is not parsed, so "$1" is inserted as those two characters.
    st.pieces.push_back({std::string(repl), -1, {}});
  }
  // Both callbacks get the same state, whichever way the search delivers its matches.
  search_execute(&session, on_match, &st, on_written, match_format::fields);
  if (st.failed)
    return refuse("Cannot replace: %s", st.failure.c_str());
  if (session.stats.timed_out || session.stats.cancelled)
    return false; // the search's own message
  // Compared only after a complete search, as a stopped one would give too low a count.
  if (expect >= 0 && st.matches != expect) {
    td_grep_set_last_error("Pattern '%s' matched %lld times under '%s', not the %lld expected", pattern_text.c_str(),
                           static_cast<long long>(st.matches), root_path.c_str(), static_cast<long long>(expect));
    // The edits were gathered during the search, before the count was known, so they are discarded
    // here.
    out->clear();
    return false;
  }
  return true;
}
