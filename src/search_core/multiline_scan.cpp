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
#include "grep_core/text/text_file.h"
#include "grep_core/text/utf16.h"

namespace {

constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

// The whole file, within the limit; false with the message set.
bool read_whole(int fd, uint64_t size, const char *path, std::string *out) {
  if (size == SIZE_UNKNOWN && !check_text_file(fd, path, &size))
    return false;
  out->clear();
  out->reserve(size == 0 ? 1 << 16 : static_cast<std::size_t>(size));
  char block[1 << 16];
  for (;;) {
    const ssize_t r = ::read(fd, block, sizeof block);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    if (out->size() + static_cast<std::size_t>(r) > TD_MAX_FILE_SIZE) {
      td_grep_set_last_error("File '%s' exceeds maximum size limit (256MB)", path);
      return false;
    }
    out->append(block, static_cast<std::size_t>(r));
  }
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

void scan_multiline(int fd, uint64_t size, const char *file_path, search_matcher *matcher,
                    search_stats *stats, match_handler handler, void *context) {
  const grep_opts &o = *matcher->opts;
  std::string text;
  std::vector<std::size_t> starts; // where each line starts in `text`, breaks made LF
  std::string window;
  std::vector<std::size_t> offsets;
  std::vector<char *> slots;
  try {
    if (!read_whole(fd, size, file_path, &text) || !to_text(&text, file_path))
      return;
    if (is_binary_buffer(text.data(), text.size()))
      return;
    if (stats->files_searched < INT32_MAX)
      ++stats->files_searched;
    // A NUL past the binary test ends the text, as in the line scan.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
      text.resize(nul);
    // Every break becomes one LF: CR LF loses its CR, a lone CR is an LF.
    std::size_t w = 0;
    for (std::size_t r = 0; r < text.size(); ++r) {
      char c = text[r];
      if (c == '\r') {
        if (r + 1 < text.size() && text[r + 1] == '\n')
          continue;
        c = '\n';
      }
      text[w++] = c;
    }
    text.resize(w);
    starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && i + 1 < text.size())
        starts.push_back(i + 1);
  } catch (const std::bad_alloc &) {
    td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
    return;
  }
  const std::size_t n = text.size();
  const auto line_of = [&](std::size_t at) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
  };
  const auto line_end = [&](std::size_t line) {
    return line + 1 < starts.size() ? starts[line + 1] - 1 : (n > 0 && text[n - 1] == '\n' ? n - 1 : n);
  };
  engine_program &engine = *matcher->engine;
  // No line holds what every match must: nothing to search.
  if (matcher->prefilter && engine.next_candidate(text.data(), text.data() + n) == text.data() + n && n > 0)
    return;
  std::size_t from = 0;
  std::size_t last_line = SIZE_MAX;
  while (from <= n && !stats->stop) {
    if (stats->deadline_ms > 0 && search_deadline_passed(stats))
      return;
    std::size_t start = 0, length = 0;
    try {
      if (!engine.find_in_text(text.data(), n, from, &start, &length))
        break;
    } catch (const std::bad_alloc &) {
      td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
      return;
    }
    from = start + (length > 0 ? length : 1);
    // A text that ends with a break has no line after it.
    if (start == n && n > 0 && text[n - 1] == '\n')
      break;
    const std::size_t line = line_of(start);
    if (line == last_line)
      continue; // one event per line
    last_line = line;
    ++stats->total_matches;
    if (handler) {
      const std::size_t end = start + length;
      const std::size_t end_line = end == n && n > 0 && text[n - 1] == '\n' ? starts.size() : line_of(end);
      const std::size_t end_start = end_line < starts.size() ? starts[end_line] : n;
      matcher->end_line_col[0] = static_cast<int32_t>(std::min<std::size_t>(end_line + 1, INT32_MAX));
      matcher->end_line_col[1] = static_cast<int32_t>(std::min<std::size_t>(end - end_start + 1, INT32_MAX));
      const std::size_t c = o.context_lines > 0 ? static_cast<std::size_t>(o.context_lines) : 0;
      const std::size_t first = line >= c ? line - c : 0;
      const std::size_t last = std::min(starts.size() - 1, line + std::min(c, starts.size()));
      try {
        window.clear();
        offsets.clear();
        for (std::size_t k = first; k <= last; ++k) {
          offsets.push_back(window.size());
          window.append(text, starts[k], line_end(k) - starts[k]);
          window.push_back('\0');
        }
        slots.resize(offsets.size());
        for (std::size_t k = 0; k < offsets.size(); ++k)
          slots[k] = window.data() + offsets[k];
      } catch (const std::bad_alloc &) {
        td_grep_set_last_error("Out of memory matching the pattern in '%s'", file_path);
        return;
      }
      line_array lines;
      lines.lines = slots.data();
      lines.line_count = static_cast<int32_t>(slots.size());
      lines.capacity = lines.line_count;
      const auto index = static_cast<int32_t>(line - first);
      handler(context, file_path, static_cast<int32_t>(std::min<std::size_t>(line + 1, INT32_MAX)),
              static_cast<int32_t>(start - starts[line] + 1), lines.lines[index], &lines, index, o.context_lines);
    }
    if ((o.max_results > 0 && stats->total_matches >= o.max_results) || stats->total_matches == INT32_MAX)
      stats->stop = true;
  }
}
