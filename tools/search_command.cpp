// The search command: grep's flags, parsed by glibc's getopt_long (grep's
// own parser, so bundled short flags, attached and separate values,
// abbreviated long options, `--` and flags after the pattern all behave as
// grep users expect), then one library search per path of the command line.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "grep_output.h"
#include "pattern_dialect.h"
#include "search_help.h"
#include "stdin_stream.h"
#include "search_core/file_type_table.h"
#include "tandrel_grep.h"

namespace {

enum class output_mode { human, json, report };
enum class color_mode { auto_, always, never };

// How the pattern is read: grep's basic (the default), extended and fixed
// strings, PCRE2 (-P), an engine's own syntax (--engine), or the library's
// own small language (--regex).
enum class dialect_flag { basic, extended, fixed, perl, engine, own };

struct search_flags {
  bool ignore_case = false, whole_word = false, regex = false;
  dialect_flag dialect = dialect_flag::basic;
  std::string engine; // the library's "engine" option, "" for none (set by settle_flags)
  bool multiline = false;
  std::optional<std::string> pattern; // the search's pattern (the first of them)
  std::vector<std::string> patterns;  // -e and -f, in order; the rest go to "patterns"
  bool patterns_given = false;        // -e or -f was given (even an empty -f file)
  int max_count = -1;                 // -m, per file; < 0: no limit
  int max_results = -1;               // --max-results, the whole run; < 0: no limit
  bool invert = false, line_match = false, files_without_match = false;
  bool binary_text = false;
  int follow_links = -1;              // -r 0, -R 1, neither -1 (links followed)
  int max_depth = -1;                 // --max-depth, as find -maxdepth counts; < 0 none
  long long max_filesize = -1;        // --max-filesize in bytes; < 0 none
  std::vector<std::string> types, types_not;
  int after = -1, before = -1, context = -1;
  bool quiet = false, no_messages = false;
  bool skip_binary = false; // -I
  bool recursive = false; // -r/-R: no path means the working directory, as in grep
  int with_filename = -1; // -1: grep's rule
  output_format format;
  color_mode color = color_mode::auto_;
  output_mode mode = output_mode::human;
  const char *raw_options = nullptr;
  const char *label = "(standard input)";
  std::vector<std::string> include, exclude, exclude_dirs;
  bool gitignore = false, hidden = false, builtin_excludes = true;
  int timeout_ms = 0; // > 0: the whole run's time budget
  int threads = -1; // -j: worker threads of a directory search; -1 one per CPU
};

// Long options without a short form.
enum : int {
  opt_include = 256,
  opt_exclude,
  opt_exclude_dir,
  opt_color,
  opt_json,
  opt_report,
  opt_options,
  opt_label,
  opt_group_separator,
  opt_no_group_separator,
  opt_line_buffered,
  opt_no_ignore_case,
  opt_column,
  opt_gitignore,
  opt_no_ignore,
  opt_hidden,
  opt_no_builtin_excludes,
  opt_timeout,
  opt_help,
  opt_basic_regexp,
  opt_perl_regexp,
  opt_own_regex,
  opt_engine,
  opt_line_regexp,
  opt_invert_match,
  opt_files_without_match,
  opt_text,
  opt_binary_files,
  opt_file,
  opt_max_results,
  opt_max_depth,
  opt_max_filesize,
  opt_type,
  opt_type_not,
  opt_type_list,
  // grep flags the library cannot serve
  opt_unsupported_first,
  opt_byte_offset = opt_unsupported_first,
  opt_initial_tab,
  opt_null_data,
  opt_exclude_from,
  opt_directories,
  opt_devices,
  opt_binary,
};

constexpr char kShortOptions[] = "0123456789A:B:C:EFHIRVce:hij:lm:nNqrswyZ"
                                 "GPxovLbt:T:zaf:d:D:Uu";

const option kLongOptions[] = {
    {"after-context", required_argument, nullptr, 'A'},
    {"before-context", required_argument, nullptr, 'B'},
    {"context", required_argument, nullptr, 'C'},
    {"regex", no_argument, nullptr, opt_own_regex},
    {"engine", required_argument, nullptr, opt_engine},
    {"multiline", no_argument, nullptr, 'U'},
    {"extended-regexp", no_argument, nullptr, 'E'},
    {"fixed-strings", no_argument, nullptr, 'F'},
    {"with-filename", no_argument, nullptr, 'H'},
    {"no-filename", no_argument, nullptr, 'h'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference-recursive", no_argument, nullptr, 'R'},
    {"version", no_argument, nullptr, 'V'},
    {"count", no_argument, nullptr, 'c'},
    {"regexp", required_argument, nullptr, 'e'},
    {"ignore-case", no_argument, nullptr, 'i'},
    {"no-ignore-case", no_argument, nullptr, opt_no_ignore_case},
    {"files-with-matches", no_argument, nullptr, 'l'},
    {"max-count", required_argument, nullptr, 'm'},
    {"threads", required_argument, nullptr, 'j'},
    {"line-number", no_argument, nullptr, 'n'},
    {"no-line-number", no_argument, nullptr, 'N'},
    {"column", no_argument, nullptr, opt_column},
    {"quiet", no_argument, nullptr, 'q'},
    {"silent", no_argument, nullptr, 'q'},
    {"no-messages", no_argument, nullptr, 's'},
    {"word-regexp", no_argument, nullptr, 'w'},
    {"word", no_argument, nullptr, 'w'},
    {"null", no_argument, nullptr, 'Z'},
    {"include", required_argument, nullptr, opt_include},
    {"exclude", required_argument, nullptr, opt_exclude},
    {"exclude-dir", required_argument, nullptr, opt_exclude_dir},
    {"gitignore", no_argument, nullptr, opt_gitignore},
    {"no-ignore", no_argument, nullptr, opt_no_ignore},
    {"hidden", no_argument, nullptr, opt_hidden},
    {"no-builtin-excludes", no_argument, nullptr, opt_no_builtin_excludes},
    {"timeout", required_argument, nullptr, opt_timeout},
    {"color", optional_argument, nullptr, opt_color},
    {"colour", optional_argument, nullptr, opt_color},
    {"json", no_argument, nullptr, opt_json},
    {"report", no_argument, nullptr, opt_report},
    {"options", required_argument, nullptr, opt_options},
    {"label", required_argument, nullptr, opt_label},
    {"group-separator", required_argument, nullptr, opt_group_separator},
    {"no-group-separator", no_argument, nullptr, opt_no_group_separator},
    {"line-buffered", no_argument, nullptr, opt_line_buffered},
    {"help", no_argument, nullptr, opt_help},
    {"basic-regexp", no_argument, nullptr, opt_basic_regexp},
    {"perl-regexp", no_argument, nullptr, opt_perl_regexp},
    {"line-regexp", no_argument, nullptr, opt_line_regexp},
    {"only-matching", no_argument, nullptr, 'o'},
    {"invert-match", no_argument, nullptr, opt_invert_match},
    {"files-without-match", no_argument, nullptr, opt_files_without_match},
    {"byte-offset", no_argument, nullptr, opt_byte_offset},
    {"initial-tab", no_argument, nullptr, opt_initial_tab},
    {"null-data", no_argument, nullptr, opt_null_data},
    {"text", no_argument, nullptr, opt_text},
    {"binary-files", required_argument, nullptr, opt_binary_files},
    {"file", required_argument, nullptr, opt_file},
    {"exclude-from", required_argument, nullptr, opt_exclude_from},
    {"directories", required_argument, nullptr, opt_directories},
    {"devices", required_argument, nullptr, opt_devices},
    {"binary", no_argument, nullptr, opt_binary},
    {"max-results", required_argument, nullptr, opt_max_results},
    {"max-depth", required_argument, nullptr, opt_max_depth},
    {"max-filesize", required_argument, nullptr, opt_max_filesize},
    {"type", required_argument, nullptr, 't'},
    {"type-not", required_argument, nullptr, 'T'},
    {"type-list", no_argument, nullptr, opt_type_list},
    {nullptr, 0, nullptr, 0},
};

// The one-line refusal of a grep flag the library cannot serve, by its
// short and its long form (0: none).
struct unsupported {
  int short_code;
  int long_code;
  const char *flag;
  const char *why;
};
constexpr unsupported kUnsupported[] = {
    {'b', opt_byte_offset, "-b/--byte-offset", "the library reports lines and columns"},
    {0, opt_initial_tab, "--initial-tab", "output is grep's plain format (-T is --type-not)"},
    {'z', opt_null_data, "-z/--null-data", "lines end at line breaks"},
    {0, opt_binary, "--binary", "files are read as text in their own encoding"},
    {'u', 0, "-u", "byte offsets are not reported"},
    {0, opt_exclude_from, "--exclude-from", "give each glob with --exclude"},
    {'d', opt_directories, "-d/--directories", "directories are always searched recursively"},
    {'D', opt_devices, "-D/--devices", "only regular files are searched"},
};

int usage_hint() {
  std::fputs("Usage: tandrel-grep [OPTION]... PATTERN [PATH]...\n"
             "Try 'tandrel-grep --help' for more information.\n",
             stderr);
  return kExitTrouble;
}

int bad_flag(const std::string &message) {
  cli_error(message);
  return kExitTrouble;
}

bool parse_count(const char *arg, int *out) { return parse_int(arg, out) && *out >= 0; }

// A count as grep reads one: decimal, after optional white space and sign,
// nothing after the digits; a value past the range of the widest integer
// is taken as its end. The result is cut to what an int holds, which for a
// number of lines or matches is as good as no limit.
bool parse_grep_number(const char *arg, int *out) {
  errno = 0;
  char *end = nullptr;
  const intmax_t v = std::strtoimax(arg, &end, 10);
  if (end == arg || *end || (errno && errno != ERANGE))
    return false;
  *out = static_cast<int>(std::clamp<intmax_t>(v, INT_MIN, INT_MAX));
  return true;
}

bool parse_context(const char *arg, int *out) { return parse_grep_number(arg, out) && *out >= 0; }

// A size in bytes, with an optional K, M or G suffix (powers of 1024).
bool parse_size(const char *arg, long long *out) {
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(arg, &end, 10);
  if (end == arg || v < 0 || errno)
    return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10;
  else if (*end == 'M' || *end == 'm')
    shift = 20;
  else if (*end == 'G' || *end == 'g')
    shift = 30;
  if (shift && *++end)
    return false;
  if (*end || v > (LLONG_MAX >> shift))
    return false;
  *out = v << shift;
  return true;
}

// --type-list: every file type the library knows, as "name: glob, glob".
void print_type_list() {
  for (const file_type &t : file_type_table()) {
    std::string line = std::string(t.name) + ":";
    for (std::size_t i = 0; i < t.globs.size(); ++i)
      line += std::string(i ? ", " : " ") + t.globs[i];
    std::puts(line.c_str());
  }
}

} // namespace

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

std::string json_list(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i)
      out += ',';
    out += json_quote(items[i]);
  }
  return out + "]";
}

// Parses argv into `f` and the positional arguments; a status >= 0 ends
// the command at once with that status.
int parse_flags(int argc, char **argv, search_flags *f, std::vector<std::string> *positional) {
  std::string digits; // -NUM, as grep reads it: the digits of one argument
  int digits_at = -1;
  bool context_from_digits = false;
  optind = 1;
  for (;;) {
    const int arg_index = optind;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1)
      break;
    if (c >= '0' && c <= '9') {
      if (digits_at != arg_index || !context_from_digits)
        digits.clear();
      digits += static_cast<char>(c);
      digits_at = arg_index;
      context_from_digits = true;
      if (!parse_context(digits.c_str(), &f->context))
        return bad_flag(digits + ": invalid context length argument");
      continue;
    }
    context_from_digits = false;
    for (const unsupported &u : kUnsupported)
      if (c == u.short_code || c == u.long_code)
        return bad_flag(std::string(u.flag) + " is not supported: " + u.why);
    switch (c) {
    case 'A':
    case 'B':
    case 'C': {
      int n = 0;
      if (!parse_context(optarg, &n))
        return bad_flag(std::string(optarg) + ": invalid context length argument");
      (c == 'A' ? f->after : c == 'B' ? f->before : f->context) = n;
      break;
    }
    case 'E':
      f->dialect = dialect_flag::extended;
      break;
    case 'F':
      f->dialect = dialect_flag::fixed;
      break;
    case 'G':
    case opt_basic_regexp:
      f->dialect = dialect_flag::basic;
      break;
    case 'P':
    case opt_perl_regexp:
      f->dialect = dialect_flag::perl;
      break;
    case opt_own_regex:
      f->dialect = dialect_flag::own;
      break;
    case opt_engine:
      if (std::strcmp(optarg, "re2") != 0 && std::strcmp(optarg, "pcre2") != 0 && std::strcmp(optarg, "auto") != 0)
        return bad_flag(std::string("invalid engine '") + optarg + "': use re2, pcre2 or auto");
      f->dialect = dialect_flag::engine;
      f->engine = optarg;
      break;
    case 'U':
      f->multiline = true;
      break;
    case 'H':
      f->with_filename = 1;
      break;
    case 'h':
      f->with_filename = 0;
      break;
    case 'I':
      f->skip_binary = true;
      break;
    case 'r': // directories are always searched recursively; -r does not
    case 'R': // follow the links it meets, -R does (the roots' links both)
      f->recursive = true;
      f->follow_links = c == 'R';
      break;
    case 'v':
    case opt_invert_match:
      f->invert = true;
      break;
    case 'x':
    case opt_line_regexp:
      f->line_match = true;
      break;
    case 'L':
    case opt_files_without_match:
      f->files_without_match = true;
      break;
    case 'a':
    case opt_text:
      f->binary_text = true;
      break;
    case opt_binary_files:
      if (std::strcmp(optarg, "text") == 0)
        f->binary_text = true;
      else if (std::strcmp(optarg, "without-match") == 0)
        f->binary_text = false;
      else if (std::strcmp(optarg, "binary") == 0)
        return bad_flag("--binary-files=binary is not supported: binary files are skipped (or searched with -a)");
      else
        return bad_flag(std::string("invalid argument '") + optarg + "' for '--binary-files'");
      break;
    case 'f':
    case opt_file: {
      std::string text;
      const bool ok = std::strcmp(optarg, "-") == 0 ? read_stdin(&text) : read_file(optarg, &text);
      if (!ok)
        return bad_flag(std::string(optarg) + ": " + std::strerror(errno));
      // One pattern per line; the break after the last line ends it, and an
      // empty file gives none.
      f->patterns_given = true;
      if (!text.empty()) {
        if (text.back() == '\n')
          text.pop_back();
        for (std::size_t at = 0;;) {
          const std::size_t nl = text.find('\n', at);
          f->patterns.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
          if (nl == std::string::npos)
            break;
          at = nl + 1;
        }
      }
      break;
    }
    case opt_max_results: {
      int n = 0;
      if (!parse_grep_number(optarg, &n))
        return bad_flag("invalid max results");
      f->max_results = n < 0 ? -1 : n;
      break;
    }
    case opt_max_depth:
      if (!parse_count(optarg, &f->max_depth))
        return bad_flag(std::string("invalid max depth: ") + optarg);
      break;
    case opt_max_filesize:
      if (!parse_size(optarg, &f->max_filesize))
        return bad_flag(std::string("invalid max file size: ") + optarg);
      break;
    case 't':
      f->types.emplace_back(optarg);
      break;
    case 'T':
      f->types_not.emplace_back(optarg);
      break;
    case opt_type_list:
      print_type_list();
      return kExitMatch;
    case 'V':
      std::printf("tandrel-grep %s\n", grep_version());
      return kExitMatch;
    case 'c':
      f->format.count = true;
      break;
    case 'e':
      f->patterns.emplace_back(optarg);
      f->patterns_given = true;
      break;
    case 'i':
    case 'y':
      f->ignore_case = true;
      break;
    case opt_no_ignore_case:
      f->ignore_case = false;
      break;
    case 'l':
      f->format.files_with_matches = true;
      break;
    case 'o':
      f->format.only_matching = true;
      break;
    case 'm': {
      int n = 0;
      if (!parse_grep_number(optarg, &n))
        return bad_flag("invalid max count");
      f->max_count = n < 0 ? -1 : n;
      break;
    }
    case 'j': {
      int n = 0;
      if (!parse_count(optarg, &n))
        return bad_flag(std::string("invalid number of threads: ") + optarg);
      f->threads = n == 0 ? -1 : n;
      break;
    }
    case 'n':
      f->format.line_number = true;
      break;
    case 'N':
      f->format.line_number = false;
      break;
    case opt_column:
      f->format.column = true;
      break;
    case 'q':
      f->quiet = true;
      break;
    case 's':
      f->no_messages = true;
      break;
    case 'w':
      f->whole_word = true;
      break;
    case 'Z':
      f->format.null_after_name = true;
      break;
    case opt_include:
      f->include.emplace_back(optarg);
      break;
    case opt_exclude:
      f->exclude.emplace_back(optarg);
      break;
    case opt_exclude_dir:
      f->exclude_dirs.emplace_back(optarg);
      break;
    case opt_gitignore:
    case opt_no_ignore:
      f->gitignore = c == opt_gitignore;
      break;
    case opt_hidden:
      f->hidden = true;
      break;
    case opt_no_builtin_excludes:
      f->builtin_excludes = false;
      break;
    case opt_timeout:
      if (!parse_count(optarg, &f->timeout_ms))
        return bad_flag(std::string("invalid timeout: ") + optarg);
      break;
    case opt_color: {
      const std::string_view v = optarg ? optarg : "auto";
      if (v == "always" || v == "yes" || v == "force")
        f->color = color_mode::always;
      else if (v == "never" || v == "no" || v == "none")
        f->color = color_mode::never;
      else if (v == "auto" || v == "tty" || v == "if-tty")
        f->color = color_mode::auto_;
      else
        return bad_flag("invalid argument '" + std::string(v) +
                        "' for '--color': valid arguments are 'always', 'never', 'auto'");
      break;
    }
    case opt_json:
      f->mode = output_mode::json;
      break;
    case opt_report:
      f->mode = output_mode::report;
      break;
    case opt_options:
      f->raw_options = optarg;
      break;
    case opt_label:
      f->label = optarg;
      break;
    case opt_group_separator:
      f->format.group_separator = true;
      f->format.separator_text = optarg;
      break;
    case opt_no_group_separator:
      f->format.group_separator = false;
      break;
    case opt_line_buffered:
      f->format.line_buffered = true;
      break;
    case opt_help:
      std::fputs(kSearchHelp, stdout);
      return kExitMatch;
    default: // getopt_long has printed what is wrong
      return usage_hint();
    }
  }
  positional->assign(argv + optind, argv + argc);
  return -1;
}

// A literal as a pattern of the engines' shared syntax.
std::string escape_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr("\\.+*?()|[]{}^$", c) && c != '\0')
      out += '\\';
    out += c;
  }
  return out;
}

// Turns the dialect into the library's options: grep's basic and extended
// syntax are translated for RE2 (PCRE2 when they use back-references or
// \< \>); patterns with no special byte are searched as literals (one
// pass for a set of them), which is faster, unless the word test or a
// non-ASCII case fold needs an engine. Several patterns that an engine
// serves become one alternation in the library.
int settle_dialect(search_flags *f) {
  f->regex = false;
  std::vector<std::string> &all = f->patterns;
  const bool any_empty = all.size() > 1 && std::any_of(all.begin(), all.end(), [](auto &p) { return p.empty(); });
  switch (f->dialect) {
  case dialect_flag::fixed:
    // An empty literal matches nothing in the library, and every line in
    // grep: a set holding one goes to an engine.
    if (!any_empty)
      return -1;
    for (std::string &p : all)
      p = escape_literal(p);
    f->engine = "re2";
    return -1;
  case dialect_flag::own:
    if (f->whole_word)
      return bad_flag("-w/--word-regexp does not work with --regex (the library's own language)");
    if (f->multiline)
      return bad_flag("-U/--multiline needs a regular-expression dialect, not --regex");
    f->regex = true;
    return -1;
  case dialect_flag::perl:
    f->engine = "pcre2";
    return -1;
  case dialect_flag::engine:
    return -1;
  case dialect_flag::basic:
  case dialect_flag::extended:
    break;
  }
  const pattern_dialect d = f->dialect == dialect_flag::basic ? pattern_dialect::basic : pattern_dialect::extended;
  bool plain = !any_empty, pcre2 = false;
  std::vector<std::string> translated;
  for (const std::string &p : all) {
    translated_pattern t;
    std::string error;
    if (!translate_pattern(p, d, &t, &error))
      return bad_flag(error);
    const bool ascii = std::all_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    plain = plain && t.plain && (ascii || !f->ignore_case);
    pcre2 = pcre2 || t.needs_pcre2;
    translated.push_back(std::move(t.pattern));
  }
  if (plain && !f->whole_word && !f->multiline)
    return -1; // the literal search
  all = std::move(translated);
  f->engine = pcre2 ? "pcre2" : "re2";
  return -1;
}

// Checks the combination of flags and fills in what follows from them.
int settle_flags(search_flags *f, std::vector<std::string> *positional) {
  if (!f->patterns_given) {
    if (positional->empty())
      return usage_hint();
    f->patterns.push_back(positional->front());
    positional->erase(positional->begin());
  }
  // As in grep, a pattern holding line breaks is one pattern per line.
  std::vector<std::string> split;
  for (const std::string &p : f->patterns)
    for (std::size_t at = 0;;) {
      const std::size_t nl = p.find('\n', at);
      split.push_back(p.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos)
        break;
      at = nl + 1;
    }
  f->patterns = std::move(split);
  const bool none = f->patterns.empty(); // an empty -f file: nothing matches
  // As in grep, an empty pattern matches every line: the library's own
  // language says so, where its empty literal matches nothing.
  if (f->patterns.size() == 1 && f->patterns[0].empty() && !f->raw_options) {
    if (f->whole_word)
      return bad_flag("-w/--word-regexp does not work with an empty pattern");
    f->dialect = dialect_flag::own;
    f->multiline = false;
  }
  if (none)
    f->dialect = dialect_flag::fixed;
  if (int status = settle_dialect(f); status >= 0)
    return status;
  f->pattern = none ? std::string() : f->patterns.front();
  if (!none)
    f->patterns.erase(f->patterns.begin());
  if (f->mode != output_mode::human &&
      (f->format.count || f->format.files_with_matches || f->quiet))
    return bad_flag("--json and --report cannot be combined with -c, -l or -q");
  if (f->raw_options && f->mode == output_mode::human)
    return bad_flag("--options works with --json or --report only");
  output_format &o = f->format;
  const int context = std::max(f->context, 0);
  o.after = f->after >= 0 ? f->after : context;
  o.before = f->before >= 0 ? f->before : context;
  if (o.count || o.files_with_matches || o.only_matching)
    o.after = o.before = 0; // grep prints no context with these either
  o.window = std::max(o.after, o.before);
  // Binary files are searched so that a match is told, as grep tells it.
  // (With -a their lines are printed as any file's.)
  o.binary_matches = f->mode == output_mode::human && !f->skip_binary && !f->raw_options && !f->binary_text;
  if (f->color == color_mode::always) {
    o.color = true;
  } else if (f->color == color_mode::auto_) {
    const char *term = std::getenv("TERM");
    const char *no_color = std::getenv("NO_COLOR");
    o.color = isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0) &&
              !(no_color && *no_color);
  }
  if (o.color) {
    std::string warning;
    o.colors = read_grep_colors(std::getenv("GREP_COLORS"), std::getenv("GREP_COLOR"), &warning);
    if (!warning.empty())
      cli_error(warning);
  }
  return -1;
}

std::string options_json(const search_flags &f, int max_results, int timeout_ms) {
  if (f.raw_options)
    return f.raw_options;
  std::vector<std::string> m;
  if (f.regex)
    m.push_back("\"regex\":true");
  if (!f.engine.empty())
    m.push_back("\"engine\":" + json_quote(f.engine));
  if (f.multiline)
    m.push_back("\"multiline\":true");
  if (f.ignore_case)
    m.push_back("\"ignore_case\":true");
  if (f.whole_word)
    m.push_back("\"whole_word\":true");
  if (max_results > 0)
    m.push_back("\"max_results\":" + std::to_string(max_results));
  if (f.max_count > 0)
    m.push_back("\"max_per_file\":" + std::to_string(f.max_count));
  if (!f.patterns.empty())
    m.push_back("\"patterns\":" + json_list(f.patterns));
  if (f.invert)
    m.push_back("\"invert\":true");
  if (f.line_match)
    m.push_back("\"line_match\":true");
  if (f.files_without_match)
    m.push_back("\"files_without_match\":true");
  if (f.follow_links == 0)
    m.push_back("\"follow_links\":false");
  if (f.max_depth > 0)
    m.push_back("\"max_depth\":" + std::to_string(f.max_depth - 1));
  if (f.max_filesize >= 0)
    m.push_back("\"max_filesize\":" + std::to_string(f.max_filesize));
  if (!f.types.empty())
    m.push_back("\"types\":" + json_list(f.types));
  if (!f.types_not.empty())
    m.push_back("\"types_not\":" + json_list(f.types_not));
  // What could not be read is told as grep tells it (human output only: the
  // JSON texts stay the library's).
  if (f.mode == output_mode::human)
    m.push_back("\"report_errors\":true");
  if (f.format.window > 0)
    m.push_back("\"context_lines\":" + std::to_string(f.format.window));
  if (!f.include.empty())
    m.push_back("\"include_globs\":" + json_list(f.include));
  if (!f.exclude.empty())
    m.push_back("\"exclude_globs\":" + json_list(f.exclude));
  if (!f.exclude_dirs.empty())
    m.push_back("\"exclude_dirs\":" + json_list(f.exclude_dirs));
  if (f.gitignore)
    m.push_back("\"gitignore\":true");
  if (f.hidden)
    m.push_back("\"hidden\":true");
  if (!f.builtin_excludes)
    m.push_back("\"builtin_excludes\":false");
  if (timeout_ms > 0)
    m.push_back("\"timeout_ms\":" + std::to_string(timeout_ms));
  if (f.mode == output_mode::human && (f.format.color || f.format.only_matching))
    m.push_back("\"submatches\":true");
  if (f.format.binary_matches || f.binary_text)
    m.push_back("\"binary\":\"text\"");
  // The output is the same with threads: the library keeps the walk's order.
  if (f.threads != 1)
    m.push_back("\"threads\":" + std::to_string(f.threads));
  std::string out = "{";
  for (std::size_t i = 0; i < m.size(); ++i)
    out += (i ? "," : "") + m[i];
  return out + "}";
}

// Standard input, copied into a private file that the library can open by
// name. The file is unlinked at once where /proc lets the library reopen it
// through the descriptor, so nothing is left behind even if the tool dies.
class stdin_copy {
public:
  ~stdin_copy() {
    if (!unlink_path_.empty())
      unlink(unlink_path_.c_str());
    if (fd_ >= 0)
      close(fd_);
  }
  bool make(std::string *error) {
    const char *dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tandrel-grep-XXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      *error = "cannot create a temporary file: " + std::string(std::strerror(errno));
      return false;
    }
    unlink_path_ = name;
    std::string data;
    if (!read_stdin(&data)) {
      *error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        *error = "cannot write a temporary file: " + std::string(std::strerror(errno));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    const std::string by_fd = "/proc/self/fd/" + std::to_string(fd_);
    if (access(by_fd.c_str(), R_OK) == 0 && unlink(name.c_str()) == 0) {
      unlink_path_.clear();
      path_ = by_fd;
    } else {
      path_ = name;
    }
    return true;
  }
  const std::string &path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_, unlink_path_;
};

// The reason a path cannot be searched, or "" when it can be.
std::string unreadable_reason(const std::string &path, bool *is_dir) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return std::strerror(errno);
  *is_dir = S_ISDIR(st.st_mode);
  // Non-blocking: opening a FIFO must not wait for a writer (the library
  // searches regular files only).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (*is_dir ? O_DIRECTORY : 0));
  if (fd < 0)
    return std::strerror(errno);
  close(fd);
  return "";
}

// Replaces every `"file":"FROM"` member start by `"file":"TO"`: inside a
// JSON string a quotation mark is always escaped, so the raw sequence only
// ever stands where a member begins.
std::string relabel(std::string text, const std::string &from, const std::string &to) {
  if (from == to)
    return text;
  const std::string a = "{\"file\":" + json_quote(from), b = "{\"file\":" + json_quote(to);
  for (std::size_t at = 0; (at = text.find(a, at)) != std::string::npos; at += b.size())
    text.replace(at, a.size(), b);
  return text;
}

// The stream callback of --json takes no context.
thread_local std::string s_json_from, s_json_to;

// What the human output's callback needs beside the printer.
struct human_context {
  grep_output *output;
  bool quiet;       // -q: the first match ends the search
  bool no_messages; // -s
  int64_t errors = 0;
};

// grep's form of a failure: "PATH: reason", the reason being what follows
// the quoted path in the library's message when it has that shape.
std::string grep_error_text(const std::string &shown, std::string_view path, std::string_view message) {
  for (const std::string_view head : {"Cannot open file '", "Cannot open directory '", "Cannot read file '"}) {
    const std::string lead = std::string(head) + std::string(path) + "': ";
    if (message.starts_with(lead))
      return shown + ": " + std::string(message.substr(lead.size()));
  }
  // The walk's own limits, which grep does not have: named, not quoted.
  const std::string quoted = "'" + std::string(path) + "'";
  if (message == "Depth limit reached at " + quoted)
    return shown + ": not searched: deeper than the depth limit (--max-depth raises it)";
  if (message == "Path too long: " + quoted)
    return shown + ": not searched: the path is longer than 4095 bytes";
  return shown + ": " + std::string(message);
}

// A loop is no error to grep: it warns, and the exit status stays.
bool is_loop_warning(std::string_view path, std::string_view message) {
  return message == "Recursive directory loop at '" + std::string(path) + "'";
}

int on_human_match(const grep_match *match, void *data) {
  auto *h = static_cast<human_context *>(data);
  if (match->event == GREP_EVENT_ERROR) {
    const std::string_view path(match->file, match->file_length);
    const std::string_view message(match->message, match->message_length);
    if (is_loop_warning(path, message)) {
      if (!h->no_messages) {
        h->output->flush_pending();
        cli_error(h->output->shown_name(path) + ": warning: recursive directory loop");
      }
      return 0;
    }
    ++h->errors;
    if (!h->no_messages) {
      h->output->flush_pending();
      cli_error(grep_error_text(h->output->shown_name(path), path, message));
    }
    return 0;
  }
  if (h->quiet)
    return 1;
  if (match->event == GREP_EVENT_FILE)
    h->output->on_file(*match);
  else
    h->output->on_match(*match);
  return 0;
}

void on_json_match(const char *match_json) {
  const std::string text = relabel(match_json, s_json_from, s_json_to);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Several collected reports, one per path, merged into one of the same
// shape: the matches in order and the totals summed.
class report_merger {
public:
  // False when `report` is the error document.
  bool add(const std::string &report) {
    static constexpr std::string_view head = "{\"matches\":[";
    static constexpr std::string_view tail = "],\"total_matches\":";
    const std::size_t end = report.rfind(tail);
    if (report.compare(0, head.size(), head) != 0 || end == std::string::npos)
      return false;
    const std::string items = report.substr(head.size(), end - head.size());
    if (!items.empty())
      matches_ += (matches_.empty() ? "" : ",") + items;
    long long total = 0, files = 0, ms = 0;
    if (std::sscanf(report.c_str() + end + tail.size(), "%lld,\"files_searched\":%lld,\"duration_ms\":%lld",
                    &total, &files, &ms) != 3)
      return false;
    total_ += total;
    files_ += files;
    ms_ += ms;
    ++count_;
    single_ = report;
    if (report.ends_with(kTimedOut))
      timed_out_ = true;
    return true;
  }
  // The time budget ran out before every path was searched.
  void set_timed_out() { timed_out_ = true; }
  long long total() const { return total_; }
  std::string text() const {
    if (count_ == 1 && (!timed_out_ || single_.ends_with(kTimedOut)))
      return single_; // the library's own text, untouched
    return "{\"matches\":[" + matches_ + "],\"total_matches\":" + std::to_string(total_) +
           ",\"files_searched\":" + std::to_string(files_) +
           ",\"duration_ms\":" + std::to_string(ms_) + (timed_out_ ? kTimedOut : "}");
  }

private:
  static constexpr const char *kTimedOut = ",\"timed_out\":true}";
  std::string matches_, single_;
  long long total_ = 0, files_ = 0, ms_ = 0;
  int count_ = 0;
  bool timed_out_ = false;
};

// One path of the command line, as the library is given it and as the
// output names it.
struct search_root {
  std::string root;     // what the library searches
  std::string reported; // the start of the paths the library reports ...
  std::string shown;    // ... and what the output shows in its place
  bool is_dir = false;
};

// Fills `r` for `path`; false (with the message printed unless silenced)
// when the path cannot be searched.
bool open_root(const std::string &path, const search_flags &f, bool implicit_root,
               stdin_copy *input, search_root *r) {
  r->root = r->reported = r->shown = path;
  if (path == "-") {
    std::string error;
    if (!input->make(&error)) {
      cli_error(error);
      return false;
    }
    r->root = r->reported = input->path();
    r->shown = f.label;
    return true;
  }
  if (const std::string reason = unreadable_reason(path, &r->is_dir); !reason.empty()) {
    if (!f.no_messages)
      cli_error(path + ": " + reason);
    return false;
  }
  if (r->is_dir && implicit_root) {
    r->reported = "./", r->shown = ""; // grep -r names what it finds without "./"
  } else if (r->is_dir && path.size() > 1 && path.back() == '/') {
    r->reported = path + "/"; // the walk joins with another '/'
  }
  return true;
}

// True after a search that the time budget stopped. Only that stop sets
// this text, and the run ends at the first one, so it cannot be stale.
bool stopped_by_budget() {
  return std::strncmp(grep_last_error(), "Search stopped after ", 21) == 0;
}

} // namespace

// Standard input as it arrives, for the human output: each run of complete
// lines is one search of the memory file, its lines numbered on from the
// runs before. When a match needs lines beyond its own (context lines, a
// match that may span lines), the run hands over only the matches whose
// lines it holds, and the next run begins with the lines those that wait
// need. --json and --report read standard input whole, and so does -U
// unless --line-buffered asks for each match as it comes: a match that
// spans lines may need text from any distance ahead, so only the whole
// input is sure to give the matches the same text gives as a file.
bool streams_stdin(const search_flags &f) {
  return f.mode == output_mode::human && (!f.multiline || f.format.line_buffered);
}

// With -U --line-buffered, how many lines past the line a match starts on
// the search must see before that match (and every match before it) is
// taken as the one the whole input gives: a pattern that needs more text
// to decide may find other matches as standard input than in a file.
constexpr int64_t kMultilineReach = 64;

// Where a match of -U starts and ends: 1-based input lines, the column
// just past its last byte.
struct run_span {
  int64_t line, end_line;
  int32_t end_col;
};

struct run_context {
  human_context *h;
  int64_t first_line; // how many input lines come before the run
  // Only the matches of lines (from, to] are this run's; the others belong
  // to the runs before (kept for their lines) or after (whose lines they
  // need).
  int64_t from = 0, to = INT64_MAX;
  int64_t limit = -1;     // matches still to hand over (-m, --max-results); < 0 none
  bool list_only = false; // -L: nothing is printed, the first match ends it
  int64_t delivered = 0;
  std::vector<run_span> *spans = nullptr; // -U: every match of the run
  // The line of the last match handed over, whose after-context the runs
  // before could not finish: found again here, its lines that have come
  // since are printed as its context.
  int64_t owed_line = 0;
  int64_t last_line = 0; // the last match handed over, this run or before
};

int on_run_match(const grep_match *match, void *data) {
  auto *r = static_cast<run_context *>(data);
  if (match->event != GREP_EVENT_MATCH)
    return on_human_match(match, r->h);
  const int64_t line = r->first_line + match->line;
  if (r->spans)
    r->spans->push_back({line, r->first_line + match->end_line, match->end_col});
  if (line <= r->from || line > r->to) {
    if (line == r->owed_line && line <= r->from) {
      grep_match renumbered = *match;
      renumbered.line = static_cast<int32_t>(std::min<int64_t>(line, INT32_MAX));
      r->h->output->resume_after(renumbered);
    }
    return 0;
  }
  if (r->limit >= 0 && r->delivered >= r->limit)
    return 1;
  ++r->delivered;
  r->last_line = line;
  if (r->list_only)
    return 1;
  grep_match renumbered = *match;
  renumbered.line = static_cast<int32_t>(std::min<int64_t>(line, INT32_MAX));
  return on_human_match(&renumbered, r->h);
}

// The 0-based input line the next run of -U begins at: `line`, or the line
// of a match that reaches into it (the search must start where the whole
// input's search stands, not inside a match).
int64_t multiline_restart(const std::vector<run_span> &spans, int64_t line) {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->line > line)
      continue;
    const bool crosses = it->end_line > line + 1 || (it->end_line == line + 1 && it->end_col > 1);
    if (!crosses)
      break;
    line = it->line - 1;
  }
  return line;
}

// Searches standard input run by run; the count of matching lines, or -1
// with the reason printed. With a deadline, `*timed_out` tells that it
// passed.
int64_t search_stdin_runs(stdin_stream &in, search_flags f, const std::string &pattern, int remaining,
                          const std::optional<stdin_stream::clock::time_point> &deadline, human_context *h,
                          int64_t *undelivered, bool *timed_out) {
  grep_output &output = *h->output;
  output.begin_root(in.path(), f.label, true);
  const int per_file = f.max_count;
  const bool list_without = f.files_without_match;
  // -L asks whether a line matches at all: any match ends the search.
  if (list_without) {
    f.files_without_match = false;
    f.format.window = 0;
  }
  const int64_t window = f.format.window;
  const int64_t after = f.format.after;
  // A line match is handed over once its line has come, its after-context
  // printed as the lines arrive: what a run lacks is owed by the next ones.
  // A -U match waits for the lines it may span, and its context with it.
  const bool owes = !f.multiline && after > 0 && !list_without;
  // How many lines after its own a match needs before it is handed over.
  const int64_t reach = f.multiline ? std::max<int64_t>(after, kMultilineReach) : 0;
  // A run may find again matches it handed over before: then the limits are
  // counted here, over the matches handed over.
  const bool filtered = window > 0 || f.multiline || list_without;
  if (filtered)
    f.max_count = -1;
  if (deadline)
    in.set_deadline(*deadline);
  std::vector<run_span> spans;
  int64_t total = 0, handed_upto = 0;
  int64_t owed_line = 0; // the match whose after-context is still owed
  int err = 0;
  bool stopped = false; // the deadline passed while waiting for input
  for (;;) {
    if (!in.next(&err)) {
      if (!in.timed_out() || stopped)
        break;
      // What has come is searched; the matches that waited for more lines
      // are handed over with the lines there are.
      *timed_out = stopped = true;
      in.stop_reading();
      continue;
    }
    int budget = 0;
    if (deadline && !stopped) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - stdin_stream::clock::now());
      budget = static_cast<int>(std::clamp<int64_t>(left.count(), 1, INT_MAX));
    }
    // The limits hold over the whole input, not per run.
    int64_t left = -1;
    if (per_file > 0)
      left = per_file - total;
    if (remaining > 0)
      left = left < 0 ? remaining - total : std::min<int64_t>(left, remaining - total);
    if (!filtered && per_file > 0)
      f.max_count = static_cast<int>(per_file - total);
    const int library_left = filtered || remaining <= 0 ? 0 : static_cast<int>(remaining - total);
    const std::string options = options_json(f, f.quiet && !filtered ? 1 : library_left, budget);
    const int64_t end = in.first_line() + in.carried() + in.lines();
    run_context r{h, in.first_line()};
    if (filtered) {
      r.from = handed_upto;
      r.to = in.at_end() ? INT64_MAX : end - reach;
      r.limit = left;
      r.list_only = list_without;
      // Found again only when its whole context window is in the run.
      if (owed_line > 0 && in.first_line() <= std::max<int64_t>(0, owed_line - 1 - window))
        r.owed_line = owed_line;
      r.last_line = owed_line;
    }
    spans.clear();
    if (f.multiline)
      r.spans = &spans;
    const int64_t before = output.delivered();
    const int64_t n = grep_search_each(in.path().c_str(), pattern.c_str(), options.c_str(), on_run_match, &r);
    if (n < 0) {
      cli_error(grep_last_error());
      return -1;
    }
    const int64_t found = filtered ? r.delivered : n;
    if (found > 0 && !f.quiet && !list_without && !f.format.count && !f.format.files_with_matches)
      *undelivered += found - (output.delivered() - before);
    total += found;
    if (owes) {
      // Every match of the run's lines is handed over: no later one can
      // fall among the context lines waiting, so they go out now.
      output.flush_context();
      owed_line = r.last_line > 0 && r.last_line + after > end ? r.last_line : 0;
    }
    if (budget > 0 && stopped_by_budget()) {
      *timed_out = true;
      break;
    }
    if (found > 0 && (f.quiet || list_without || f.format.files_with_matches))
      break; // the answer is known
    if (left >= 0 && found >= left && owed_line == 0)
      break;
    if (in.at_end())
      break;
    if (filtered) {
      handed_upto = std::max(handed_upto, std::min(r.to, end));
      // The lines the matches held back need, their before-context first;
      // a match still owed context is found again with its whole window.
      const int64_t plain = std::min(r.to, end) - window;
      const int64_t keep = owed_line > 0 ? std::min(plain, owed_line - 1 - window) : plain;
      in.keep_from(f.multiline ? multiline_restart(spans, keep) : keep, plain);
    }
  }
  if (err != 0) {
    cli_error(std::string("cannot read standard input: ") + std::strerror(err));
    return -1;
  }
  if (list_without) {
    // Named at the end only when no line matched, as grep does.
    if (total == 0 && !*timed_out && h->errors == 0) {
      grep_match none{};
      output.on_file(none);
    }
    return total;
  }
  output.end_root(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
  return total;
}

int cmd_search(int argc, char **argv) {
  static char kName[] = "tandrel-grep";
  argv[0] = kName; // getopt_long's messages name the tool
  search_flags f;
  std::vector<std::string> paths;
  if (const int status = parse_flags(argc, argv, &f, &paths); status >= 0)
    return status;
  if (const int status = settle_flags(&f, &paths); status >= 0)
    return status;

  bool implicit_root = false;
  if (paths.empty()) {
    implicit_root = f.recursive || isatty(STDIN_FILENO);
    paths.emplace_back(implicit_root ? "." : "-");
  }
  if (f.max_count == 0 || f.max_results == 0)
    return kExitNone; // grep reads nothing at all
  const bool first_is_dir = [&] {
    struct stat st;
    return paths.size() == 1 && paths[0] != "-" && stat(paths[0].c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
  }();
  f.format.with_filename = f.with_filename >= 0 ? f.with_filename == 1
                                                : paths.size() > 1 || first_is_dir;

  // Lines go out as they are printed where a person may be reading them.
  output_buffer out(STDOUT_FILENO, f.format.line_buffered || isatty(STDOUT_FILENO));
  grep_output output(f.format, &out);
  report_merger merged;
  bool trouble = false, found = false, timed_out = false;
  const auto started = std::chrono::steady_clock::now();
  long long total = 0;
  int64_t undelivered = 0;
  for (const std::string &path : paths) {
    if (f.max_results > 0 && total >= f.max_results)
      break;
    if (f.quiet && found)
      break;
    if (path == "-" && streams_stdin(f)) {
      stdin_stream in;
      if (in.open()) {
        // --timeout bounds the whole run, the wait for input included.
        std::optional<stdin_stream::clock::time_point> deadline;
        if (f.timeout_ms > 0) {
          deadline = started + std::chrono::milliseconds(f.timeout_ms);
          if (stdin_stream::clock::now() >= *deadline) {
            timed_out = true;
            break;
          }
        }
        human_context h{&output, f.quiet, f.no_messages};
        const int remaining = f.max_results > 0 ? f.max_results - static_cast<int>(total) : 0;
        bool out_of_time = false;
        const int64_t n = search_stdin_runs(in, f, *f.pattern, remaining, deadline, &h, &undelivered, &out_of_time);
        if (h.errors > 0 || n < 0)
          trouble = true;
        if (n > 0) {
          total += n;
          found = true;
        }
        if (out_of_time) {
          timed_out = true;
          break;
        }
        continue;
      }
    }
    stdin_copy input;
    search_root r;
    if (!open_root(path, f, implicit_root, &input, &r)) {
      trouble = true;
      continue;
    }
    const std::string &root = r.root;
    if (r.is_dir && f.max_depth == 0)
      continue; // as find -maxdepth 0: the path itself, which is no file
    const int remaining = f.max_results > 0 ? f.max_results - static_cast<int>(total) : 0;
    // --timeout bounds the whole run: each path gets what is left of it.
    int budget = 0;
    if (f.timeout_ms > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
      if (spent >= f.timeout_ms) {
        timed_out = true;
        merged.set_timed_out();
        break;
      }
      budget = f.timeout_ms - static_cast<int>(spent);
    }
    const std::string options = options_json(f, f.quiet ? 1 : remaining, budget);

    if (f.mode == output_mode::report) {
      std::string report = grep_search_json(root.c_str(), f.pattern->c_str(), options.c_str());
      if (path == "-")
        report = relabel(std::move(report), root, r.shown);
      if (!merged.add(report)) {
        if (paths.size() == 1)
          std::printf("%s\n", report.c_str());
        cli_error(grep_last_error());
        trouble = true;
        continue;
      }
      total = merged.total();
      if (budget > 0 && stopped_by_budget()) {
        timed_out = true;
        break;
      }
      continue;
    }
    int count = 0;
    if (f.mode == output_mode::json) {
      s_json_from = root, s_json_to = path == "-" ? r.shown : root;
      count = grep_search_stream(root.c_str(), f.pattern->c_str(), options.c_str(), on_json_match);
    } else {
      output.begin_root(r.reported, r.shown, !r.is_dir);
      const int64_t before = output.delivered();
      human_context h{&output, f.quiet, f.no_messages};
      const int64_t found_here =
          grep_search_each(root.c_str(), f.pattern->c_str(), options.c_str(), on_human_match, &h);
      if (h.errors > 0)
        trouble = true;
      count = static_cast<int>(found_here);
      // -c and -l answer a file root from the library's count alone.
      const bool by_count = !r.is_dir && (f.format.count || f.format.files_with_matches);
      if (count > 0 && !f.quiet && !by_count && !f.files_without_match)
        undelivered += count - (output.delivered() - before);
      if (count >= 0)
        output.end_root(count);
    }
    if (count < 0) {
      cli_error(grep_last_error());
      trouble = true;
      continue;
    }
    total += count;
    found = found || count > 0;
    if (budget > 0 && stopped_by_budget()) {
      timed_out = true;
      break;
    }
  }
  if (f.mode == output_mode::report && (!trouble || paths.size() > 1)) {
    std::printf("%s\n", merged.text().c_str());
    found = merged.total() > 0;
  }
  output.finish();
  if (out.error() != 0) {
    // As a failed flush of standard output says it (see main.cpp).
    cli_error(std::string("write error: ") + std::strerror(out.error()));
    return kExitTrouble;
  }
  if (timed_out) {
    cli_error("Search stopped after " + std::to_string(f.timeout_ms) + " ms (--timeout)");
    trouble = true;
  }
  if (undelivered > 0) {
    cli_error(std::to_string(undelivered) +
              " matching line(s) not shown: out of memory");
    trouble = true;
  }
  if (f.quiet && found)
    return kExitMatch;
  return trouble ? kExitTrouble : found ? kExitMatch : kExitNone;
}

bool search_flags_to_options(int argc, char **argv, std::string *pattern, std::vector<std::string> *positional,
                             std::string *options, int *status) {
  static char kName[] = "tandrel-grep";
  argv[0] = kName;
  search_flags f;
  *status = parse_flags(argc, argv, &f, positional);
  if (*status >= 0)
    return false;
  *status = settle_flags(&f, positional);
  if (*status >= 0)
    return false;
  if (!f.patterns.empty() || f.invert || f.files_without_match || f.multiline || f.raw_options) {
    cli_error("sub takes one pattern, and neither -v, -L, --multiline nor --options");
    *status = kExitTrouble;
    return false;
  }
  // The search of a replacement: every match, no context, binary files left
  // alone, none of the human output's extras.
  f.mode = output_mode::json;
  f.format.window = 0;
  f.format.binary_matches = false;
  f.max_count = -1;
  // A replacement writes what it finds: a link met in the walk may lead out
  // of the tree (an absolute link into the system's headers), so sub
  // follows such links only when -R asks; the paths given are still taken.
  if (f.follow_links < 0)
    f.follow_links = 0;
  *pattern = f.pattern.value_or(std::string());
  *options = options_json(f, 0, 0);
  return true;
}
