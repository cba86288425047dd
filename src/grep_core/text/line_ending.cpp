#include "grep_core/text/line_ending.h"

#include <cstring>

int32_t detect_line_ending(const char *text) {
  // Every LF ends a break; it is a CR LF pair exactly when a CR stands
  // before it (a CR is never the second byte of a pair).
  const char *const begin = text;
  const char *const end = text + std::strlen(text);
  uint64_t crlf = 0, lf = 0;
  for (const char *p = begin; (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
       ++p) {
    if (p > begin && p[-1] == '\r')
      ++crlf;
    else
      ++lf;
  }
  return crlf > lf ? LINE_END_CRLF : LINE_END_LF;
}

const char *le_str(int32_t ending) { return ending == LINE_END_CRLF ? "\r\n" : "\n"; }
