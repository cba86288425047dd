#include "grep_output.h"

#include <algorithm>
#include <cstdio>

#include <rapidjson/document.h>

namespace {

// grep's default colours (GREP_COLORS ms=01;31:fn=35:ln=32:se=36).
constexpr char kColorName[] = "\33[35m\33[K";
constexpr char kColorNumber[] = "\33[32m\33[K";
constexpr char kColorSep[] = "\33[36m\33[K";
constexpr char kColorMatch[] = "\33[01;31m\33[K";
constexpr char kColorEnd[] = "\33[m\33[K";

void put(const std::string &s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void put_colored(const char *color, bool on, const std::string &s) {
  if (on)
    std::fputs(color, stdout);
  put(s);
  if (on)
    std::fputs(kColorEnd, stdout);
}

std::string string_of(const rapidjson::Value &v) {
  return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

// The member `key` of `object`, or NULL (through a const value, whose
// iterators compare without C++20's reversed-operator ambiguity).
const rapidjson::Value *member(const rapidjson::Value &object, const char *key) {
  const auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool is_int(const rapidjson::Value *v) { return v && v->IsInt(); }

} // namespace

void grep_output::begin_root(std::string reported, std::string shown, bool root_is_file) {
  reported_ = std::move(reported);
  shown_ = std::move(shown);
  root_is_file_ = root_is_file;
}

std::string grep_output::shown_path(const std::string &file) const {
  if (reported_ != shown_ && file.compare(0, reported_.size(), reported_) == 0)
    return shown_ + file.substr(reported_.size());
  return file;
}

bool grep_output::on_match(const char *match_json) {
  // The library writes only valid UTF-8 (its writer checks), so the text is
  // not validated again; one pool serves every match.
  pool_.Clear();
  rapidjson::Document d(&pool_);
  d.Parse(match_json);
  if (d.HasParseError() || !d.IsObject())
    return false;
  const rapidjson::Value &object = d;
  const rapidjson::Value *file = member(object, "file"), *line = member(object, "line"),
                         *col = member(object, "col"), *text = member(object, "text"),
                         *context = member(object, "context");
  if (!file || !is_int(line) || !is_int(col) || !text || !context || !context->IsArray())
    return false;
  ++delivered_;
  const std::string name = shown_path(string_of(*file));
  const int32_t number = line->GetInt();

  if (f_.files_with_matches) {
    if (!root_is_file_ && name != file_) {
      file_ = name;
      print_name(name);
      std::fputc(f_.null_after_name ? '\0' : '\n', stdout);
      end_line();
    }
    return true;
  }
  if (f_.count) {
    if (name != file_) {
      flush_count();
      file_ = name;
    }
    ++file_count_;
    return true;
  }

  if (name != file_) {
    flush_after(INT32_MAX);
    file_ = name;
    last_printed_ = -1; // a new file always starts a new group
  }
  flush_after(number);

  // The window holds lines first..first+size-1, the match at `number`.
  const rapidjson::Value &lines = *context;
  const int32_t size = static_cast<int32_t>(lines.Size());
  const int32_t first = number - std::min(number - 1, f_.window);
  const auto line_at = [&](int32_t n) { return string_of(lines[static_cast<unsigned>(n - first)]); };

  int32_t from = std::max({number - f_.before, last_printed_ + 1, first});
  if (size == 0)
    from = number;
  print_separator_if_gap(from);
  for (int32_t n = from; n < number; ++n)
    print_line(n, 0, line_at(n), false, {});

  std::vector<span> spans;
  if (const rapidjson::Value *subs = member(object, "submatches"); subs && subs->IsArray())
    for (const rapidjson::Value &s : subs->GetArray()) {
      if (!s.IsObject())
        continue;
      const rapidjson::Value *c = member(s, "col"), *l = member(s, "len");
      if (is_int(c) && is_int(l))
        spans.push_back({c->GetInt(), l->GetInt()});
    }
  if (f_.only_matching) {
    const std::string line_text = string_of(*text);
    for (const span &s : spans)
      if (s.len > 0 && s.col >= 1 && static_cast<std::size_t>(s.col - 1 + s.len) <= line_text.size())
        print_line(number, s.col, line_text.substr(static_cast<std::size_t>(s.col - 1),
                                                   static_cast<std::size_t>(s.len)),
                   true, {{1, s.len}});
    return true;
  }
  print_line(number, col->GetInt(), string_of(*text), true, spans);

  pending_.clear();
  pending_first_ = number + 1;
  // 64-bit: -A may ask for up to INT32_MAX lines after any line.
  const auto last = static_cast<int32_t>(std::min<int64_t>(int64_t{number} + f_.after, first + size - 1));
  for (int32_t n = number + 1; n <= last; ++n)
    pending_.push_back(line_at(n));
  return true;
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
      std::fputc('\0', stdout);
    else
      print_sep(':');
  }
  std::printf("%d\n", file_count_);
  end_line();
  file_count_ = 0;
}

void grep_output::end_root(int32_t matches) {
  if (f_.files_with_matches && root_is_file_) {
    if (matches > 0) {
      print_name(shown_);
      std::fputc(f_.null_after_name ? '\0' : '\n', stdout);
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
}

void grep_output::print_name(const std::string &name) { put_colored(kColorName, f_.color, name); }

void grep_output::print_sep(char c) {
  put_colored(kColorSep, f_.color, std::string(1, c));
}

void grep_output::print_separator_if_gap(int32_t first_line) {
  if ((f_.after > 0 || f_.before > 0) && f_.group_separator && any_line_ &&
      first_line != last_printed_ + 1) {
    put_colored(kColorSep, f_.color, f_.separator_text);
    std::fputc('\n', stdout);
    end_line();
  }
}

void grep_output::print_line(int32_t number, int32_t column, const std::string &text,
                             bool is_match, const std::vector<span> &spans) {
  const char sep = is_match ? ':' : '-';
  if (f_.with_filename) {
    print_name(file_);
    if (f_.null_after_name)
      std::fputc('\0', stdout);
    else
      print_sep(sep);
  }
  if (f_.line_number) {
    put_colored(kColorNumber, f_.color, std::to_string(number));
    print_sep(sep);
  }
  if (f_.column && is_match) {
    put_colored(kColorNumber, f_.color, std::to_string(column));
    print_sep(sep);
  }
  if (!f_.color || !is_match || spans.empty()) {
    put(text);
  } else {
    // Spans are 1-based byte columns, leftmost first and not overlapping.
    std::size_t at = 0;
    for (const span &s : spans) {
      const auto start = static_cast<std::size_t>(s.col - 1);
      const auto len = static_cast<std::size_t>(s.len);
      if (s.col < 1 || s.len <= 0 || start < at || start + len > text.size())
        continue;
      put(text.substr(at, start - at));
      put_colored(kColorMatch, true, text.substr(start, len));
      at = start + len;
    }
    put(text.substr(at));
  }
  std::fputc('\n', stdout);
  last_printed_ = number;
  end_line();
}

void grep_output::end_line() {
  any_line_ = true;
  if (f_.line_buffered)
    std::fflush(stdout);
}

void grep_output::finish() { std::fflush(stdout); }
