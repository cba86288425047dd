#include "search_core/multiline_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grep_core/base/last_error.h"
#include "grep_core/text/line_breaks.h"
#include "grep_core/text/text_file.h"
#include "grep_core/text/utf16.h"

namespace {

constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

// The whole file, within the limit, read straight into `out`; false with
// the message set.
bool read_whole(int fd, uint64_t size, const char *path, std::string *out) {
  if (size == SIZE_UNKNOWN && !check_text_file(fd, path, &size))
    return false;
  // A size of 0 (as /proc tells) says nothing: read on to the end.
  std::size_t room = size == 0 ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
  std::size_t got = 0;
  out->resize(room);
  for (;;) {
    if (got == room) {
      if (room > TD_MAX_FILE_SIZE) {
        td_grep_set_last_error("File '%s' exceeds maximum size limit (256MB)", path);
        return false;
      }
      room *= 2;
      out->resize(room);
    }
    const ssize_t r = ::read(fd, out->data() + got, room - got);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    got += static_cast<std::size_t>(r);
  }
  if (got > TD_MAX_FILE_SIZE) {
    td_grep_set_last_error("File '%s' exceeds maximum size limit (256MB)", path);
    return false;
  }
  out->resize(got);
  return true;
}

// The text as UTF-8 without its byte-order mark; false when it cannot be
// decoded (message set).
bool to_text(std::string *raw, const char *path) {
  uint64_t mark = 0;
  const int32_t encoding = detect_encoding(reinterpret_cast<const unsigned char *>(raw->data()), raw->size(), &mark);
  if (encoding == TEXT_ENC_UTF16LE || encoding == TEXT_ENC_UTF16BE) {
    uint64_t out = 0;
    td_unique_text decoded(utf16_to_utf8_portable(reinterpret_cast<const unsigned char *>(raw->data()) + 2,
                                                  raw->size() - 2, encoding == TEXT_ENC_UTF16BE, &out));
    if (!decoded) {
      td_grep_set_last_error("Failed to decode UTF-16 content in '%s'", path);
      return false;
    }
    raw->assign(decoded.get(), static_cast<std::size_t>(out));
    return true;
  }
  raw->erase(0, static_cast<std::size_t>(mark));
  return true;
}

} // namespace

int64_t scan_multiline(int fd, uint64_t size, const char *file_path, search_matcher *matcher,
                       search_stats *stats, match_handler handler, void *context) {
  const grep_opts &o = *matcher->opts;
  std::string text;
  std::string window;
  std::vector<std::size_t> offsets;
  std::vector<char *> slots;
  try {
    if (!read_whole(fd, size, file_path, &text) || !to_text(&text, file_path))
      return -1;
    if (is_binary_buffer(text.data(), text.size()))
      return -1;
    if (stats->files_searched < INT32_MAX)
      ++stats->files_searched;
    // A NUL past the binary test ends the text, as in the line scan.
    if (const void *nul = std::memchr(text.data(), '\0', text.size()))
      text.resize(static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));
    // Every break becomes one LF: CR LF loses its CR, a lone CR is an LF.
    if (const void *cr = std::memchr(text.data(), '\r', text.size())) {
      std::size_t w = static_cast<std::size_t>(static_cast<const char *>(cr) - text.data());
      for (std::size_t r = w; r < text.size(); ++r) {
        char c = text[r];
        if (c == '\r') {
          if (r + 1 < text.size() && text[r + 1] == '\n')
            continue;
          c = '\n';
        }
        text[w++] = c;
      }
      text.resize(w);
    }
  } catch (const std::bad_alloc &) {
    td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
    return -1;
  }
  const char *const t = text.data();
  const std::size_t n = text.size();
  // Lines are numbered as the events go, by counting the breaks between.
  std::size_t counted_at = 0;
  int64_t counted_line = 0; // 0-based line of the text at counted_at (a line start)
  const auto line_start = [&](std::size_t at) {
    const void *lf = at > 0 ? memrchr(t, '\n', at) : nullptr;
    return lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - t) + 1 : 0;
  };
  const auto line_end = [&](std::size_t from) {
    const void *lf = std::memchr(t + from, '\n', n - from);
    return lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - t) : n;
  };
  const auto line_number_of = [&](std::size_t start_of_line) {
    counted_line += static_cast<int64_t>(count_line_breaks(t + counted_at, start_of_line - counted_at));
    counted_at = start_of_line;
    return counted_line;
  };
  engine_program &engine = *matcher->engine;
  // No line holds what every match must: nothing to search.
  if (matcher->prefilter && n > 0 && engine.next_candidate(t, t + n) == t + n)
    return 0;
  std::size_t from = 0;
  std::size_t last_start = SIZE_MAX; // start of the line of the last event
  int64_t file_results = 0;
  while (from <= n && !stats->stop) {
    if (search_watched(stats) && search_deadline_passed(stats))
      return -1; // not searched to its end
    std::size_t start = 0, length = 0;
    try {
      if (!engine.find_in_text(t, n, from, &start, &length))
        break;
    } catch (const std::bad_alloc &) {
      td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
      return -1;
    }
    from = start + (length > 0 ? length : 1);
    // A text that ends with a break has no line after it.
    if (start == n && n > 0 && t[n - 1] == '\n')
      break;
    const std::size_t first = line_start(start);
    if (first == last_start)
      continue; // one event per line
    last_start = first;
    ++stats->total_matches;
    if (handler) {
      const int64_t line = line_number_of(first);
      // Where the match ends: the line and column just past its last byte.
      const std::size_t end = start + length;
      const std::size_t end_first = end == n && n > 0 && t[n - 1] == '\n' ? n : line_start(end);
      const int64_t end_line = line + static_cast<int64_t>(count_line_breaks(t + first, end_first - first));
      matcher->end_line_col[0] = static_cast<int32_t>(std::min<int64_t>(end_line + 1, INT32_MAX));
      matcher->end_line_col[1] = static_cast<int32_t>(std::min<std::size_t>(end - end_first + 1, INT32_MAX));
      const std::size_t c = o.context_lines > 0 ? static_cast<std::size_t>(o.context_lines) : 0;
      int32_t index = 0;
      try {
        window.clear();
        offsets.clear();
        // The lines before (as many as there are), the line, the lines after.
        std::vector<std::size_t> before;
        for (std::size_t at = first; before.size() < c && at > 0;) {
          at = line_start(at - 1);
          before.push_back(at);
        }
        const auto add = [&](std::size_t at) {
          offsets.push_back(window.size());
          window.append(t + at, line_end(at) - at);
          window.push_back('\0');
        };
        for (auto it = before.rbegin(); it != before.rend(); ++it)
          add(*it);
        index = static_cast<int32_t>(before.size());
        add(first);
        for (std::size_t k = 0, at = line_end(first); k < c && at < n && at + 1 < n; ++k) {
          add(at + 1);
          at = line_end(at + 1);
        }
        slots.resize(offsets.size());
        for (std::size_t k = 0; k < offsets.size(); ++k)
          slots[k] = window.data() + offsets[k];
      } catch (const std::bad_alloc &) {
        td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
        return -1;
      }
      line_array lines;
      lines.lines = slots.data();
      lines.line_count = static_cast<int32_t>(slots.size());
      lines.capacity = lines.line_count;
      handler(context, file_path, static_cast<int32_t>(std::min<int64_t>(line + 1, INT32_MAX)),
              static_cast<int32_t>(start - first + 1), lines.lines[index], &lines, index, o.context_lines);
    }
    if ((o.max_results > 0 && stats->total_matches >= o.max_results) || stats->total_matches == INT32_MAX)
      stats->stop = true;
    // -L asks only whether the file has a match.
    const int32_t per_file = o.files_without_match ? 1 : o.max_per_file;
    if (++file_results >= per_file && per_file > 0)
      break;
  }
  return file_results;
}
