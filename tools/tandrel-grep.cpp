// Command-line host of the library: every subcommand is one library call,
// its text printed to stdout; a failure prints the last-error text to stderr.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tandrel_grep.h"

namespace {

// Printed in full by usage_error to stderr after the reason, and by the help command to stdout;
// cmd_search must accept the same option spellings as listed here.
constexpr char kUsage[] =
    "usage: tandrel-grep version\n"
    "       tandrel-grep read FILE [START [END]]\n"
    "       tandrel-grep search [OPTIONS] PATTERN [ROOT]\n"
    "       tandrel-grep replace FILE START END [TEXT]   (TEXT from stdin when omitted)\n"
    "       tandrel-grep batch [FILE]                    (instructions from stdin when omitted)\n"
    "\n"
    "search options:\n"
    "  -i, --ignore-case      match letters regardless of case\n"
    "  -w, --word             whole words only (literal search)\n"
    "  -E, --regex            PATTERN is a pattern, not a literal\n"
    "  -m, --max-count N      stop after N matching lines\n"
    "  -C, --context N        N lines of context around each match\n"
    "  --include GLOB         only files whose name matches (repeatable)\n"
    "  --exclude GLOB         skip files whose name matches (repeatable)\n"
    "  --exclude-dir GLOB     skip directories whose name matches (repeatable)\n"
    "  --options JSON         raw options JSON (overrides the flags above)\n"
    "  --stream               one match object per line instead of one report\n";

// Returns 2, so a caller can end with "return usage_error(...)" and main passes that on as the
// exit status. A runtime failure in read, replace or batch gives 1 instead.
int usage_error(const char *what) {
  std::fprintf(stderr, "tandrel-grep: %s\n\n%s", what, kUsage);
  return 2;
}

// Must run before another library call could change the last-error text. Its 1 suits read and
// replace, but cmd_search discards it and returns 2, because there 1 means "no match".
int fail() {
  std::fprintf(stderr, "tandrel-grep: %s\n", grep_last_error());
  return 1;
}

// Accepts what strtol does in base 10, including leading blanks and a sign, so negative values
// pass and are left to the library. Null or empty text is refused, and *out is written only on
// success, so a caller's default survives a failure.
bool parse_int(const char *s, int *out) {
  if (!s || !*s)
    return false;
  // strtol sets errno on overflow but doesn't clear it on success, so an old error would otherwise
  // reject a good number.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // A leftover character ("12x") leaves *end nonzero. With a 64-bit long, 3000000000 parses
  // without error and is stopped by the INT_MAX test; with a 32-bit long, errno stops it.
  if (errno || *end || v < INT_MIN || v > INT_MAX)
    return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads to end of input, keeping NUL bytes, which callers must look for before passing c_str() on.
// Reaching the end is normal, so only bad() counts as failure.
bool read_all(std::istream &in, std::string *out) {
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// JSON string literal for a command-line argument (assumed UTF-8; the
// library validates it).
std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      // Quote and backslash are the two printable characters JSON requires to be escaped; bytes
      // from 0x80 up pass through unchanged.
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

// Two items *.h and *.c give ["*.h","*.c"]; an empty vector gives [].
std::string json_list(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + json_quote(items[i]);
  return out + "]";
}

// Callback for grep_search_stream; the newline it adds is what puts each match object on its own
// line.
void print_match(const char *match_json) { std::printf("%s\n", match_json); }

int cmd_version() {
  std::printf("%s\n", grep_version());
  return 0;
}

int cmd_read(int argc, char **argv) {
  if (argc < 1 || argc > 3)
    return usage_error("read takes FILE [START [END]]");
  // An omitted START or END reaches the library as 0.
  int start = 0, end = 0;
  if ((argc > 1 && !parse_int(argv[1], &start)) || (argc > 2 && !parse_int(argv[2], &end)))
    return usage_error("START and END are whole numbers");
  const char *excerpt = grep_read_lines(argv[0], start, end);
  // "" is both an empty excerpt and a failure; a fresh error tells them apart.
  if (!*excerpt && *grep_last_error())
    return fail();
  std::fputs(excerpt, stdout);
  return 0;
}

// Flags are gathered as ready-made JSON members and joined into one options object, so "-i -m 5
// foo src" searches src for foo with {"ignore_case":true,"max_results":5}. Exit status is 0 for a
// match, 1 for none and 2 for an error.
int cmd_search(int argc, char **argv) {
  bool stream = false;
  std::vector<std::string> members, include, exclude, exclude_dirs, positional;
  const char *raw_options = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Captures i by reference, so taking a value also steps the loop past it. The value is taken
    // whatever it looks like, even when it starts with a dash.
    const auto value = [&](const char *flag) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tandrel-grep: %s needs a value\n", flag);
        return nullptr;
      }
      return argv[++i];
    };
    int n = 0;
    if (a == "-i" || a == "--ignore-case") {
      members.push_back("\"ignore_case\":true");
    } else if (a == "-w" || a == "--word") {
      members.push_back("\"whole_word\":true");
    } else if (a == "-E" || a == "--regex") {
      members.push_back("\"regex\":true");
    } else if (a == "--stream") {
      stream = true;
    } else if (a == "-m" || a == "--max-count" || a == "-C" || a == "--context") {
      const char *v = value(argv[i]);
      if (!v || !parse_int(v, &n))
        return usage_error("-m and -C take a whole number");
      members.push_back((a == "-m" || a == "--max-count" ? "\"max_results\":" : "\"context_lines\":") +
                        std::to_string(n));
    } else if (a == "--include" || a == "--exclude" || a == "--exclude-dir") {
      const char *v = value(argv[i]);
      if (!v)
        return 2;
      (a == "--include" ? include : a == "--exclude" ? exclude : exclude_dirs).push_back(v);
    } else if (a == "--options") {
      if (!(raw_options = value("--options")))
        return 2;
    } else if (a == "--") {
      // Everything after "--" is positional, which lets a pattern such as -foo be searched for.
      // When "--" comes last the range is empty.
      positional.insert(positional.end(), argv + i + 1, argv + argc);
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" fails the size test above and is kept as a positional argument.
      return usage_error(("unknown option " + std::string(a)).c_str());
    } else {
      positional.emplace_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2)
    return usage_error("search takes PATTERN [ROOT]");
  if (!include.empty())
    members.push_back("\"include_globs\":" + json_list(include));
  if (!exclude.empty())
    members.push_back("\"exclude_globs\":" + json_list(exclude));
  if (!exclude_dirs.empty())
    members.push_back("\"exclude_dirs\":" + json_list(exclude_dirs));
  std::string options = "{";
  for (std::size_t i = 0; i < members.size(); ++i)
    options += (i ? "," : "") + members[i];
  options += "}";
  // Raw options replace the whole built object, globs included, rather than merging with it;
  // --stream still applies because it isn't part of the options.
  if (raw_options)
    options = raw_options;
  const std::string &pattern = positional[0];
  const std::string root = positional.size() > 1 ? positional[1] : ".";

  if (stream) {
    const int count = grep_search_stream(root.c_str(), pattern.c_str(), options.c_str(), print_match);
    // A negative count signals failure; zero is a successful search without matches.
    if (count < 0) {
      fail();
      return 2;
    }
    return count > 0 ? 0 : 1;
  }
  const char *report = grep_search_json(root.c_str(), pattern.c_str(), options.c_str());
  // Printed before the check, so on failure stdout still carries the error document while stderr
  // gets the message.
  std::printf("%s\n", report);
  // A report begins with "matches"; the error document with the zero counts
  // (a matched line may itself hold any text, so only the start is looked at).
  if (std::strncmp(report, "{\"matches\":", 11) != 0) {
    fail();
    return 2;
  }
  // An empty array right after the key means no matches.
  return std::strncmp(report, "{\"matches\":[]", 13) == 0 ? 1 : 0;
}

int cmd_replace(int argc, char **argv) {
  if (argc < 3 || argc > 4)
    return usage_error("replace takes FILE START END [TEXT]");
  int start = 0, end = 0;
  if (!parse_int(argv[1], &start) || !parse_int(argv[2], &end))
    return usage_error("START and END are whole numbers");
  std::string text;
  if (argc == 4)
    text = argv[3];
  else if (!read_all(std::cin, &text))
    return usage_error("cannot read the new text from standard input");
  // Only text from stdin can hold a NUL, since an argument ends at its first one. c_str() would
  // pass on just the part before it.
  if (text.find('\0') != std::string::npos)
    return usage_error("the new text holds a NUL byte");
  if (grep_replace_lines(argv[0], start, end, text.c_str()) != 0)
    return fail();
  return 0;
}

int cmd_batch(int argc, char **argv) {
  if (argc > 1)
    return usage_error("batch takes [FILE]");
  std::string text;
  if (argc == 1) {
    // Binary mode keeps line endings as they are on platforms that translate them in text mode.
    std::ifstream in(argv[0], std::ios::binary);
    if (!in || !read_all(in, &text)) {
      std::fprintf(stderr, "tandrel-grep: cannot read '%s': %s\n", argv[0], std::strerror(errno));
      return 1;
    }
  } else if (!read_all(std::cin, &text)) {
    return usage_error("cannot read instructions from standard input");
  }
  // The library reads up to the first NUL; a cut text could still parse.
  if (text.find('\0') != std::string::npos)
    return usage_error("the instructions hold a NUL byte");
  const char *report = grep_batch_replace_json(text.c_str());
  std::printf("%s\n", report);
  // The test relies on "success" being the report's first key, written without spaces. The report
  // has already gone to stdout, whatever the outcome.
  if (std::strncmp(report, "{\"success\":true", 15) != 0) {
    std::fprintf(stderr, "tandrel-grep: %s\n", grep_last_error());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return usage_error("missing command");
  const std::string_view cmd = argv[1];
  // Drops the program name and the command, so each cmd_ function finds its own first argument at
  // argv[0].
  argc -= 2;
  argv += 2;
  if (cmd == "version")
    return cmd_version();
  if (cmd == "read")
    return cmd_read(argc, argv);
  if (cmd == "search")
    return cmd_search(argc, argv);
  if (cmd == "replace")
    return cmd_replace(argc, argv);
  if (cmd == "batch")
    return cmd_batch(argc, argv);
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return usage_error(("unknown command " + std::string(cmd)).c_str());
}
