#include "pattern_dialect.h"

#include <cstring>

namespace {

// Bytes that the shared syntax reads as operators outside a bracket.
bool special_in_target(char c) { return std::strchr("\\.+*?()[]{}|^$", c) != nullptr; }

void literal(std::string *out, char c) {
  if (special_in_target(c))
    *out += '\\';
  *out += c;
}

// A bracket expression from its '[' at `i`: POSIX reads a backslash in it
// as itself, and a ']' first (after an optional '^') as a member.
bool bracket(std::string_view p, std::size_t *i, std::string *out) {
  std::size_t k = *i + 1;
  std::string body = "[";
  if (k < p.size() && p[k] == '^')
    body += p[k++];
  if (k < p.size() && p[k] == ']') {
    body += "\\]";
    ++k;
  }
  for (; k < p.size(); ++k) {
    const char c = p[k];
    if (c == ']') {
      *out += body + "]";
      *i = k;
      return true;
    }
    if (c == '[' && k + 1 < p.size() && (p[k + 1] == ':' || p[k + 1] == '=' || p[k + 1] == '.')) {
      const char kind = p[k + 1];
      const std::size_t close = p.find(std::string{kind, ']'}, k + 2);
      if (close == std::string_view::npos)
        return false;
      body.append(p.substr(k, close + 2 - k));
      k = close + 1;
      continue;
    }
    if (c == '\\' || c == '[')
      body += '\\';
    body += c;
  }
  return false;
}

} // namespace

bool translate_pattern(std::string_view p, pattern_dialect dialect, translated_pattern *out, std::string *error) {
  const bool basic = dialect == pattern_dialect::basic;
  out->pattern.clear();
  out->needs_pcre2 = false;
  out->plain = p.find_first_of(basic ? "\\.[]*^$" : "\\.[]*^$+?(){}|") == std::string_view::npos;
  std::string &o = out->pattern;
  int depth = 0;
  // Where an operator would have nothing to repeat: grep takes it as a
  // literal there (the start, after a group opens, after an alternation).
  bool at_start = true;
  bool after_repeat = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    const bool was_start = at_start;
    const bool was_repeat = after_repeat;
    at_start = false;
    after_repeat = false;
    if (c == '\\') {
      if (i + 1 == p.size()) {
        *error = "trailing backslash";
        return false;
      }
      const char n = p[++i];
      if (basic && (n == '(' || n == ')' || n == '{' || n == '|' || n == '+' || n == '?')) {
        // BRE spells these operators with a backslash: handled below.
      } else if (n >= '1' && n <= '9') {
        o += '\\';
        o += n;
        out->needs_pcre2 = true;
        continue;
      } else if (n == '<' || n == '>') {
        o += n == '<' ? "\\b(?=\\w)" : "\\b(?<=\\w)";
        out->needs_pcre2 = true;
        continue;
      } else if (n == 'w' || n == 'W' || n == 's' || n == 'S' || n == 'b' || n == 'B') {
        o += '\\';
        o += n;
        continue;
      } else if (n == '`' || n == '\'') {
        o += n == '`' ? "\\A" : "\\z";
        continue;
      } else {
        literal(&o, n); // grep takes any other escaped byte as itself
        continue;
      }
      // BRE operator spelled with a backslash.
      switch (n) {
      case '(':
        o += '(';
        ++depth;
        at_start = true;
        continue;
      case ')':
        if (depth == 0) {
          *error = "unmatched ) or \\)";
          return false;
        }
        o += ')';
        --depth;
        continue;
      case '|':
        o += '|';
        at_start = true;
        continue;
      case '{': {
        const std::size_t close = p.find("\\}", i);
        if (close == std::string_view::npos) {
          *error = "unmatched \\{";
          return false;
        }
        std::string body(p.substr(i + 1, close - i - 1));
        if (was_start) {
          *error = "invalid preceding regular expression";
          return false;
        }
        o += '{';
        o += body.rfind(",", 0) == 0 ? "0" + body : body;
        o += '}';
        i = close + 1;
        after_repeat = true;
        continue;
      }
      default: // + ?
        if (was_start) {
          literal(&o, n);
        } else {
          o += n;
          after_repeat = true;
        }
        continue;
      }
    }
    switch (c) {
    case '[':
      if (!bracket(p, &i, &o)) {
        *error = "unmatched [, [^, [:, [., or [=";
        return false;
      }
      break;
    case '.':
      o += '.';
      break;
    case '*':
      if (was_start && basic)
        literal(&o, '*'); // POSIX: a literal at the start of a BRE
      else if (was_start)
        at_start = true; // GNU grep -E drops a repetition of nothing
      else if (!was_repeat)
        o += '*', after_repeat = true;
      else
        after_repeat = true; // a** is a*
      break;
    case '^':
      // BRE: an anchor only where a pattern or group starts.
      if (!basic || was_start)
        o += '^', at_start = true;
      else
        literal(&o, '^');
      break;
    case '$': {
      const std::string_view rest = p.substr(i + 1);
      const bool ends = rest.empty() || (basic ? rest.rfind("\\)", 0) == 0 || rest.rfind("\\|", 0) == 0
                                               : (rest[0] == ')' || rest[0] == '|'));
      if (!basic || ends)
        o += '$';
      else
        literal(&o, '$');
      break;
    }
    default:
      if (basic) {
        literal(&o, c);
        break;
      }
      switch (c) {
      case '(':
        o += '(';
        ++depth;
        at_start = true;
        break;
      case ')':
        if (depth == 0) {
          literal(&o, ')'); // grep -E reads an unmatched ) as itself
        } else {
          o += ')';
          --depth;
        }
        break;
      case '|':
        o += '|';
        at_start = true;
        break;
      case '+':
      case '?':
        if (was_start) {
          at_start = true; // dropped, as by GNU grep -E (which warns)
        } else if (!was_repeat) {
          o += c;
          after_repeat = true;
        } else {
          after_repeat = true;
        }
        break;
      case '{': {
        // An interval when it reads as one ({n}, {n,}, {,m}, {n,m}); a
        // literal brace otherwise, as grep -E takes it.
        const std::size_t close = p.find('}', i);
        const std::string body(close == std::string_view::npos ? "" : p.substr(i + 1, close - i - 1));
        const bool interval = !body.empty() && body.find_first_not_of("0123456789,") == std::string::npos &&
                              body.find(',') == body.rfind(',') && body != ",";
        if (!interval || was_start) {
          literal(&o, '{');
          break;
        }
        o += '{';
        o += body[0] == ',' ? "0" + body : body;
        o += '}';
        i = close;
        after_repeat = true;
        break;
      }
      default:
        literal(&o, c);
      }
    }
  }
  if (depth > 0) {
    *error = "unmatched ( or \\(";
    return false;
  }
  return true;
}
