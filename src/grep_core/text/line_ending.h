// The two line-ending kinds of a text file: how a loaded text's kind is
// told, and the bytes each kind is written as.
#pragma once

#include <cstdint>

enum line_ending : int32_t {
  LINE_END_LF = 0,
  LINE_END_CRLF = 1,
};

// CRLF only when CR LF pairs strictly outnumber lone LFs; stops at the NUL.
int32_t detect_line_ending(const char *text);

// "\r\n" for LINE_END_CRLF, "\n" for any other value.
const char *le_str(int32_t ending);
