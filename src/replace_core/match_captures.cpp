/*
 * Reads the capture groups of a match whose place is already known. A pattern is compiled twice
 * with one library, as UTF-8 and as plain bytes, and an object exists only when both readings
 * compile. For each line the reading is picked by whether the line is valid UTF-8, and the match
 * is run again at exactly that place. The PCRE2 match data is shared between calls, so one object
 * must not read two lines at the same time.
 */
#include "replace_core/match_captures.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <map>

#include "grep_core/base/json_text.h"

struct match_captures::impl {
  bool pcre2 = false;
  // RE2: a UTF-8 and a Latin-1 reading, as the engine searches lines.
  std::unique_ptr<re2::RE2> utf8, bytes;
  // PCRE2: the same two readings.
  pcre2_code *utf = nullptr, *raw = nullptr;
  // Sized from the UTF reading but used with both: the same pattern text has the same number of
  // groups.
  pcre2_match_data *data = nullptr;

  // The PCRE2 free functions accept null, so an object left half built by a refused pattern is
  // released here too.
  ~impl() {
    pcre2_match_data_free(data);
    pcre2_code_free(utf);
    pcre2_code_free(raw);
  }
};

// Defined where impl is complete, which unique_ptr needs to delete it.
match_captures::~match_captures() = default;

std::unique_ptr<match_captures> match_captures::compile(std::string_view pattern, bool pcre2, bool case_sensitive) {
  std::unique_ptr<match_captures> m(new match_captures);
  m->p_ = std::make_unique<impl>();
  impl &p = *m->p_;
  p.pcre2 = pcre2;
  if (!pcre2) {
    for (const bool utf8 : {true, false}) {
      re2::RE2::Options o;
      o.set_log_errors(false);
      o.set_case_sensitive(case_sensitive);
      o.set_encoding(utf8 ? re2::RE2::Options::EncodingUTF8 : re2::RE2::Options::EncodingLatin1);
      auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), o);
      if (!re->ok())
        return nullptr;
      (utf8 ? p.utf8 : p.bytes) = std::move(re);
    }
    return m;
  }
  const uint32_t fold = case_sensitive ? 0 : PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  const auto one = [&](uint32_t options) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options | fold, &code,
                         &offset, nullptr);
  };
  p.utf = one(PCRE2_UTF | PCRE2_MATCH_INVALID_UTF);
  p.raw = one(0);
  if (!p.utf || !p.raw)
    return nullptr;
  p.data = pcre2_match_data_create_from_pattern(p.utf, nullptr);
  // Running out of memory throws, because a null result already means that the pattern was
  // refused.
  if (!p.data)
    throw std::bad_alloc();
  return m;
}

int match_captures::group_number(const std::string &name) const {
  if (!p_->pcre2) {
    const auto &names = p_->utf8->NamedCapturingGroups();
    const auto it = names.find(name);
    return it == names.end() ? -1 : it->second;
  }
  // The error codes are negative, and no group has a negative number, so each of them becomes -1.
  const int n = pcre2_substring_number_from_name(p_->utf, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
  return n < 0 ? -1 : n;
}

bool match_captures::groups(std::string_view line, std::size_t start, std::size_t length,
                            std::vector<std::string_view> *out) {
  out->clear();
  const bool utf8 = is_valid_utf8(line);
  if (!p_->pcre2) {
    re2::RE2 &re = utf8 ? *p_->utf8 : *p_->bytes;
    // One more than the pattern's groups, for the whole match at index 0.
    const int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
    if (!re.Match(re2::StringPiece(line.data(), line.size()), start, start + length, re2::RE2::ANCHOR_BOTH,
                  groups.data(), n))
      return false;
    for (const re2::StringPiece &g : groups)
      out->emplace_back(g.data() ? std::string_view(g.data(), g.size()) : std::string_view());
    return true;
  }
  pcre2_code *code = utf8 ? p_->utf : p_->raw;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
  // Anchored at the start; the end must be the match's, which an
  // alternation may reach only when the end is anchored too.
  int rc = pcre2_match(code, subject, line.size(), start, PCRE2_ANCHORED, p_->data, nullptr);
  PCRE2_SIZE *ov = pcre2_get_ovector_pointer(p_->data);
  if (rc < 0 || ov[1] != start + length) {
    // For the pattern a|ab and a match of two bytes in "abc", the first try stops after "a";
    // anchoring the end makes it take "ab". This subject is cut at the match's end, so a lookahead
    // sees nothing beyond it, which is why the whole line is tried first.
    rc = pcre2_match(code, subject, start + length, start, PCRE2_ANCHORED | PCRE2_ENDANCHORED, p_->data, nullptr);
    ov = pcre2_get_ovector_pointer(p_->data);
  }
  if (rc < 0 || ov[0] != start || ov[1] != start + length)
    return false;
  // Taken from the match data rather than from rc, which leaves out unset groups at the end. The
  // index in the output is thus always the group's number.
  const uint32_t count = pcre2_get_ovector_count(p_->data);
  for (uint32_t i = 0; i < count; ++i) {
    if (ov[2 * i] == PCRE2_UNSET)
      out->emplace_back();
    else
      out->emplace_back(line.data() + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
  }
  return true;
}
