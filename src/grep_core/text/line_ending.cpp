#include "grep_core/text/line_ending.h"

int32_t detect_line_ending(const char *text) {
  uint64_t crlf = 0, lf = 0;
  for (const char *p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      ++crlf;
      ++p;
    } else if (p[0] == '\n') {
      ++lf;
    }
  }
  return crlf > lf ? LINE_END_CRLF : LINE_END_LF;
}

const char *le_str(int32_t ending) { return ending == LINE_END_CRLF ? "\r\n" : "\n"; }
