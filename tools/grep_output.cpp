#include "grep_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

grep_output::grep_output(const output_format &format, output_buffer *out)
    : f_(format), out_(out), name_(paint_of(f_.colors.file_name)), number_(paint_of(f_.colors.line_number)),
      sep_(paint_of(f_.colors.separator)), match_(paint_of(f_.colors.selected_match)),
      selected_line_(paint_of(f_.colors.selected_line)), context_line_(paint_of(f_.colors.context_line)) {}

void grep_output::begin_root(std::string reported, std::string shown, bool root_is_file) {
  reported_ = std::move(reported);
  shown_ = std::move(shown);
  root_is_file_ = root_is_file;
  raw_known_ = false;
}

std::string grep_output::shown_path(const std::string &file) const {
  if (reported_ != shown_ && file.compare(0, reported_.size(), reported_) == 0)
    return shown_ + file.substr(reported_.size());
  return file;
}

void grep_output::on_file(const grep_match &m) {
  ++delivered_;
  const std::string name = root_is_file_ ? shown_ : shown_name({m.file, m.file_length});
  print_name(name);
  out_->put(f_.null_after_name ? '\0' : '\n');
  end_line();
}

void grep_output::on_match(const grep_match &m) {
  ++delivered_;
  // Matches come file by file: the shown name is worked out once per file.
  const std::string_view raw(m.file, m.file_length);
  // file_ is this file's shown name once a match of it has been taken.
  const bool same_file = raw_known_ && raw == raw_file_;
  if (!same_file) {
    raw_file_.assign(raw);
    raw_shown_ = shown_path(raw_file_);
    raw_known_ = true;
    raw_binary_ = f_.binary_matches && m.binary_file != 0;
    binary_told_ = false;
  }
  const std::string &name = raw_shown_;
  const int32_t number = m.line;

  if (f_.files_with_matches) {
    if (!root_is_file_ && name != file_) {
      file_ = name;
      print_name(name);
      out_->put(f_.null_after_name ? '\0' : '\n');
      end_line();
    }
    return;
  }
  if (f_.count) {
    if (name != file_) {
      flush_count();
      file_ = name;
    }
    ++file_count_;
    return;
  }

  if (raw_binary_) {
    if (!binary_told_) {
      flush_after(INT32_MAX);
      out_->flush(); // the message goes after the lines printed before it
      std::fflush(stdout);
      std::fprintf(stderr, "tandrel-grep: %s: binary file matches\n", name.c_str());
    }
    binary_told_ = true;
    return;
  }
  if (!same_file && name != file_) {
    flush_after(INT32_MAX);
    file_ = name;
    last_printed_ = -1; // a new file always starts a new group
  }
  // The window holds lines first..first+size-1, the match at `number`.
  const auto size = static_cast<int32_t>(m.context_count);
  if (size == 0 && !f_.only_matching && m.submatch_count == 0) {
    // No context was asked for: nothing waits to be printed, and no group
    // separator goes before the line.
    spans_.clear();
    print_line(number, m.col, std::string_view(m.text, m.text_length), true, spans_);
    return;
  }
  flush_after(number);

  const int32_t first = number - std::min(number - 1, f_.window);
  const auto line_at = [&](int32_t n) {
    const grep_line &l = m.context[n - first];
    return std::string_view(l.text, l.length);
  };

  int32_t from = std::max({number - f_.before, last_printed_ + 1, first});
  if (size == 0)
    from = number;
  print_separator_if_gap(from);
  for (int32_t n = from; n < number; ++n)
    print_line(n, 0, line_at(n), false, {});

  spans_.clear();
  for (std::size_t k = 0; k < m.submatch_count; ++k)
    spans_.push_back({m.submatches[k].col, m.submatches[k].len});
  // Paths and lines are printed as their bytes, as grep prints them.
  const std::string_view line_text(m.text, m.text_length);
  if (f_.only_matching) {
    for (const span &s : spans_)
      if (s.len > 0 && s.col >= 1 && static_cast<std::size_t>(s.col - 1 + s.len) <= line_text.size())
        print_line(number, s.col, line_text.substr(static_cast<std::size_t>(s.col - 1),
                                                   static_cast<std::size_t>(s.len)),
                   true, {{1, s.len}});
    return;
  }
  print_line(number, m.col, line_text, true, spans_);

  pending_.clear();
  pending_first_ = number + 1;
  // 64-bit: -A may ask for up to INT32_MAX lines after any line.
  const auto last = static_cast<int32_t>(std::min<int64_t>(int64_t{number} + f_.after, first + size - 1));
  for (int32_t n = number + 1; n <= last; ++n)
    pending_.emplace_back(line_at(n));
}

void grep_output::resume_after(const grep_match &m) {
  if (f_.files_with_matches || f_.count || f_.only_matching || raw_binary_ || !raw_known_)
    return;
  const int32_t number = m.line;
  const auto size = static_cast<int32_t>(m.context_count);
  const int32_t first = number - std::min(number - 1, f_.window);
  pending_.clear();
  pending_first_ = number + 1;
  const auto last = static_cast<int32_t>(std::min<int64_t>(int64_t{number} + f_.after, first + size - 1));
  for (int32_t n = number + 1; n <= last; ++n)
    pending_.emplace_back(m.context[n - first].text, m.context[n - first].length);
}

void grep_output::flush_after(int32_t below_line) {
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    const int32_t n = pending_first_ + static_cast<int32_t>(k);
    if (n >= below_line)
      break;
    if (n > last_printed_)
      print_line(n, 0, pending_[k], false, {});
  }
  pending_.clear();
}

void grep_output::flush_count() {
  if (file_.empty() && file_count_ == 0)
    return;
  if (f_.with_filename) {
    print_name(file_);
    if (f_.null_after_name)
      out_->put('\0');
    else
      print_sep(':');
  }
  out_->put_number(file_count_);
  out_->put('\n');
  end_line();
  file_count_ = 0;
}

void grep_output::end_root(int32_t matches) {
  if (f_.files_with_matches && root_is_file_) {
    if (matches > 0) {
      print_name(shown_);
      out_->put(f_.null_after_name ? '\0' : '\n');
      end_line();
    }
  } else if (f_.count && root_is_file_) {
    // A file root is counted even when nothing matched, as grep does, and
    // by the library's own count, which includes lines it could not hand over.
    file_ = shown_;
    file_count_ = matches;
    flush_count();
  } else if (f_.count) {
    flush_count();
  } else {
    flush_after(INT32_MAX);
  }
  file_.clear();
  file_count_ = 0;
  raw_known_ = false;
}

grep_output::paint grep_output::paint_of(const std::string &color) const {
  if (!f_.color)
    return {};
  return {f_.colors.start(color), f_.colors.end(color)};
}

void grep_output::put_painted(const paint &p, std::string_view s) {
  out_->put(p.on);
  out_->put(s);
  out_->put(p.off);
}

void grep_output::print_name(std::string_view name) { put_painted(name_, name); }

void grep_output::print_sep(char c) { put_painted(sep_, std::string_view(&c, 1)); }

void grep_output::print_separator_if_gap(int32_t first_line) {
  if ((f_.after > 0 || f_.before > 0) && f_.group_separator && any_line_ &&
      first_line != last_printed_ + 1) {
    put_painted(sep_, f_.separator_text);
    out_->put('\n');
    end_line();
  }
}

void grep_output::print_line(int32_t number, int32_t column, std::string_view text, bool is_match,
                             const std::vector<span> &spans) {
  const char sep = is_match ? ':' : '-';
  // Without colour a line is plain bytes: written in one piece.
  if (!f_.color) {
    constexpr std::size_t kNumber = 24; // a 64-bit decimal and its sign
    if (char *p = out_->room(file_.size() + 1 + 2 * (kNumber + 1) + text.size() + 1)) {
      if (f_.with_filename) {
        std::memcpy(p, file_.data(), file_.size());
        p += file_.size();
        *p++ = f_.null_after_name ? '\0' : sep;
      }
      if (f_.line_number) {
        p = output_buffer::write_number(p, number);
        *p++ = sep;
      }
      if (f_.column && is_match) {
        p = output_buffer::write_number(p, column);
        *p++ = sep;
      }
      std::memcpy(p, text.data(), text.size());
      p += text.size();
      *p++ = '\n';
      out_->commit(p);
      last_printed_ = number;
      end_line();
      return;
    }
  }
  if (f_.with_filename) {
    print_name(file_);
    if (f_.null_after_name)
      out_->put('\0');
    else
      print_sep(sep);
  }
  if (f_.line_number) {
    out_->put(number_.on);
    out_->put_number(number);
    out_->put(number_.off);
    print_sep(sep);
  }
  if (f_.column && is_match) {
    out_->put(number_.on);
    out_->put_number(column);
    out_->put(number_.off);
    print_sep(sep);
  }
  if (!f_.color) {
    out_->put(text);
  } else {
    // As grep colours a line: each match in the match colour, the text
    // before it in the line colour (which the match's end switches off),
    // and the rest of the line in the line colour again; a context line all
    // in its line colour; -o's match alone in the match colour. Spans are
    // 1-based byte columns, leftmost first and not overlapping.
    static const paint kNone;
    const paint &line = f_.only_matching ? kNone : is_match ? selected_line_ : context_line_;
    std::size_t at = 0;
    if (is_match && !match_.on.empty())
      for (const span &s : spans) {
        const auto start = static_cast<std::size_t>(s.col - 1);
        const auto len = static_cast<std::size_t>(s.len);
        if (s.col < 1 || s.len <= 0 || start < at || start + len > text.size())
          continue;
        out_->put(line.on);
        out_->put(text.substr(at, start - at));
        put_painted(match_, text.substr(start, len));
        at = start + len;
      }
    if (at < text.size())
      put_painted(line, text.substr(at));
  }
  out_->put('\n');
  last_printed_ = number;
  end_line();
}

void grep_output::end_line() {
  any_line_ = true;
  out_->end_line();
}

void grep_output::finish() { out_->flush(); }
