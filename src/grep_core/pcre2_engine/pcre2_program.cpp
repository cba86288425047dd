#include "grep_core/pcre2_engine/pcre2_program.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace {

constexpr PCRE2_SIZE JIT_STACK_START = 32 << 10;
constexpr PCRE2_SIZE JIT_STACK_MAX = 8 << 20;
constexpr uint32_t HEAP_LIMIT_KIB = 64 << 10;

struct code_free {
  void operator()(pcre2_code *c) const { pcre2_code_free(c); }
};
struct data_free {
  void operator()(pcre2_match_data *d) const { pcre2_match_data_free(d); }
};
struct match_context_free {
  void operator()(pcre2_match_context *c) const { pcre2_match_context_free(c); }
};
struct compile_context_free {
  void operator()(pcre2_compile_context *c) const { pcre2_compile_context_free(c); }
};
struct jit_stack_free {
  void operator()(pcre2_jit_stack *s) const { pcre2_jit_stack_free(s); }
};
using code_ptr = std::unique_ptr<pcre2_code, code_free>;
using data_ptr = std::unique_ptr<pcre2_match_data, data_free>;

// Each break of the file (LF, CR LF, lone CR) is a newline to `.`, `^`,
// `$` and \R.
// \w, \d and \b stay ASCII as grep -P reads them (and as RE2 does); case
// folding is still Unicode's in UTF mode.
constexpr uint32_t UTF_OPTIONS = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;

std::string whole_word_form(std::string_view pattern) {
  // As grep -P reads -w: no word character on either side.
  std::string s = "(?<!\\w)(?:";
  s += pattern;
  if (pattern.find("\\Q") != std::string_view::npos)
    s += "\\E";
  s += ")(?!\\w)";
  return s;
}

bool holds_any(std::string_view p, std::initializer_list<const char *> marks) {
  for (const char *m : marks)
    if (p.find(m) != std::string_view::npos)
      return true;
  return false;
}

// What would let a search of the whole buffer miss a match of a line:
// anchors at the buffer's edges, look-around that could see a line break
// where the line alone has nothing, multi-line mode turned off, verbs that
// end the search early, a reported start moved by \K, and atomic groups
// and possessive repeats, which may swallow a break and the next line and
// then give up a start whose line alone matches ([^y]*+$ on "ab\ncd y").
bool buffer_search_unsafe(std::string_view p) {
  return holds_any(p, {"(?<!", "(?!", "\\A", "\\z", "\\Z", "\\G", "\\K", "(*", "(?-", "(?^", "(?C", "\\C",
                       "(?>", "*+", "++", "?+", "}+"});
}

} // namespace

struct pcre2_program::impl {
  code_ptr utf, bytes, buffer;
  data_ptr utf_data, bytes_data, buffer_data;
  std::unique_ptr<pcre2_match_context, match_context_free> context;
  std::unique_ptr<pcre2_jit_stack, jit_stack_free> stack;
  bool buffer_broken = false; // the buffer search hit a limit once: not asked again
  // The codes the JIT compiled, which are run without pcre2_match's checks
  // of options and mode (the same machine code runs either way).
  bool utf_jit = false, bytes_jit = false, buffer_jit = false;

  int run(pcre2_code *code, bool jit, pcre2_match_data *data, const char *text, std::size_t n, std::size_t from) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text);
    return jit ? pcre2_jit_match(code, subject, n, from, 0, data, context.get())
               : pcre2_match(code, subject, n, from, 0, data, context.get());
  }
};

pcre2_program::pcre2_program(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
pcre2_program::~pcre2_program() = default;

namespace {

code_ptr compile_one(const std::string &pattern, uint32_t options, pcre2_compile_context *cc, int *code,
                     PCRE2_SIZE *offset) {
  code_ptr c(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, code, offset,
                           cc));
  if (c)
    pcre2_jit_compile(c.get(), PCRE2_JIT_COMPLETE); // the interpreter answers where the JIT cannot
  return c;
}

bool jit_compiled(const pcre2_code *c) {
  std::size_t size = 0;
  return c && pcre2_pattern_info(c, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

data_ptr data_for(pcre2_code *c) {
  data_ptr d(pcre2_match_data_create_from_pattern(c, nullptr));
  if (!d)
    throw std::bad_alloc();
  return d;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Widens [lo, hi] to the first code units PCRE2's table gives for `c`;
// false when it has no table (a match may be empty, or start anywhere).
bool widen_first_bytes(const pcre2_code *c, unsigned char *lo, unsigned char *hi) {
  const uint8_t *map = nullptr;
  if (!c || pcre2_pattern_info(c, PCRE2_INFO_FIRSTBITMAP, &map) != 0 || !map)
    return false;
  bool any = false;
  for (int b = 0; b < 256; ++b)
    if (map[b / 8] & (1u << (b % 8))) {
      *lo = std::min(*lo, static_cast<unsigned char>(b));
      *hi = std::max(*hi, static_cast<unsigned char>(b));
      any = true;
    }
  return any;
}

} // namespace

std::unique_ptr<pcre2_program> pcre2_program::compile(std::string_view pattern, const pcre2_flags &flags,
                                                      pattern_error *error) {
  if (const void *nul = std::memchr(pattern.data(), '\0', pattern.size()))
    pattern = pattern.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - pattern.data()));
  std::unique_ptr<pcre2_compile_context, compile_context_free> cc(pcre2_compile_context_create(nullptr));
  if (!cc)
    throw std::bad_alloc();
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_bsr(cc.get(), PCRE2_BSR_ANYCRLF);
  const uint32_t fold = (flags.case_sensitive ? 0 : PCRE2_CASELESS) | (flags.multiline ? PCRE2_MULTILINE : 0);
  const std::string plain(pattern);
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto p = std::make_unique<impl>();
  p->utf = compile_one(plain, UTF_OPTIONS | fold, cc.get(), &code, &offset);
  if (!p->utf) {
    if (code == PCRE2_ERROR_NOMEMORY || code == PCRE2_ERROR_HEAPLIMIT)
      throw std::bad_alloc();
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(code, message, sizeof message) < 0)
      std::strcpy(reinterpret_cast<char *>(message), "unknown error");
    error->reason = reinterpret_cast<const char *>(message);
    error->offset = offset;
    return nullptr;
  }
  const std::string used = flags.whole_word ? whole_word_form(pattern) : plain;
  if (flags.whole_word)
    p->utf = compile_one(used, UTF_OPTIONS | fold, cc.get(), &code, &offset);
  p->bytes = compile_one(used, fold, cc.get(), &code, &offset);
  const bool buffer_safe = !buffer_search_unsafe(pattern) && !flags.multiline;
  if (buffer_safe)
    p->buffer = compile_one(used, UTF_OPTIONS | fold | PCRE2_MULTILINE, cc.get(), &code, &offset);
  if (!p->utf) {
    error->reason = "pattern cannot be made a whole-word search";
    error->offset = 0;
    return nullptr;
  }
  p->utf_jit = jit_compiled(p->utf.get());
  p->bytes_jit = jit_compiled(p->bytes.get());
  p->buffer_jit = jit_compiled(p->buffer.get());
  p->utf_data = data_for(p->utf.get());
  if (p->bytes)
    p->bytes_data = data_for(p->bytes.get());
  if (p->buffer)
    p->buffer_data = data_for(p->buffer.get());
  p->context.reset(pcre2_match_context_create(nullptr));
  p->stack.reset(pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr));
  if (!p->context || !p->stack)
    throw std::bad_alloc();
  pcre2_jit_stack_assign(p->context.get(), nullptr, p->stack.get());
  pcre2_set_match_limit(p->context.get(), flags.match_limit);
  pcre2_set_depth_limit(p->context.get(), flags.depth_limit);
  pcre2_set_heap_limit(p->context.get(), HEAP_LIMIT_KIB);
  const bool looks_around = holds_any(pattern, {"(?=", "(?<=", "(*"});
  // A line is searched as UTF-8 or, when it is not, byte by byte (where
  // that code exists): a first byte is one of either table's.
  unsigned char lo = 0xFF, hi = 0;
  const bool first_known =
      widen_first_bytes(p->utf.get(), &lo, &hi) && (!p->bytes || widen_first_bytes(p->bytes.get(), &lo, &hi));
  std::unique_ptr<pcre2_program> program(new pcre2_program(std::move(p)));
  program->first_known_ = first_known;
  program->first_lo_ = lo, program->first_hi_ = hi;
  program->buffer_match_is_line_match_ = buffer_safe && program->impl_->buffer && !looks_around;
  return program;
}

bool pcre2_program::find(const char *text, std::size_t n, std::size_t from, bool utf8, std::size_t *start,
                         std::size_t *length) {
  if (from > n)
    return false;
  impl &p = *impl_;
  const bool as_utf = utf8 || !p.bytes;
  pcre2_code *code = as_utf ? p.utf.get() : p.bytes.get();
  pcre2_match_data *data = as_utf ? p.utf_data.get() : p.bytes_data.get();
  if (as_utf)
    while (from < n && is_continuation(text[from]))
      ++from; // a search starts on a character
  const int rc = p.run(code, as_utf ? p.utf_jit : p.bytes_jit, data, text, n, from);
  if (rc >= 0) {
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
    *start = ov[0];
    *length = ov[1] > ov[0] ? ov[1] - ov[0] : 0;
    return true;
  }
  switch (rc) {
  case PCRE2_ERROR_NOMEMORY:
    throw std::bad_alloc();
  case PCRE2_ERROR_MATCHLIMIT:
  case PCRE2_ERROR_DEPTHLIMIT:
  case PCRE2_ERROR_HEAPLIMIT:
  case PCRE2_ERROR_JIT_STACKLIMIT:
    limit_hit_ = true;
    return false;
  default:
    return false; // no match
  }
}


bool pcre2_program::buffer_candidate(const char *text, std::size_t n, std::size_t *at, std::size_t *length) {
  impl &p = *impl_;
  if (!p.buffer || p.buffer_broken)
    return false;
  if (length)
    *length = SIZE_MAX;
  const int rc = p.run(p.buffer.get(), p.buffer_jit, p.buffer_data.get(), text, n, 0);
  if (rc >= 0) {
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(p.buffer_data.get());
    *at = ov[0];
    // An empty match at the very end belongs to a last line without a
    // break; `n` would say there is none.
    if (*at == n && n > 0 && text[n - 1] != '\n' && text[n - 1] != '\r')
      *at = n - 1;
    else if (length && ov[1] >= ov[0])
      *length = ov[1] - ov[0];
    return true;
  }
  if (rc == PCRE2_ERROR_NOMATCH) {
    *at = n;
    return true;
  }
  if (rc == PCRE2_ERROR_NOMEMORY)
    throw std::bad_alloc();
  p.buffer_broken = true;
  return false;
}
