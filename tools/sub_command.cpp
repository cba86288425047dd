// tandrel-grep sub: search-and-replace over files and trees. The unified
// diff of what would change goes to standard output first; files are
// written only with --write, or when a person at a terminal says yes, and
// then all of them or none (an atomic batch of the library).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "tandrel_grep.h"

namespace {

// Prints the message and hands back the trouble status, so that a caller can end with `return
// usage(...)`.
int usage(const char *what) {
  cli_error(what);
  std::fputs("Try 'tandrel-grep --help' for more information.\n", stderr);
  return kExitTrouble;
}

// Appends `cp` as one to four UTF-8 bytes, the lead byte giving the length and each later byte
// holding six bits. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82
// AC.
void put_utf8(std::string *out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The JSON string starting at text[at] (its opening mark), decoded; the
// report is the library's, so well formed.
std::string json_string_at(std::string_view text, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    switch (e) {
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'u': {
      unsigned cp = static_cast<unsigned>(std::strtoul(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
      i += 4;
      if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
        const unsigned lo =
            static_cast<unsigned>(std::strtoul(std::string(text.substr(i + 3, 4)).c_str(), nullptr, 16));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 6;
      }
      put_utf8(&out, cp);
      break;
    }
    // The quote, the backslash and the slash stand for themselves after a backslash.
    default: out.push_back(e);
    }
  }
  return out;
}

// Every string value of `key` in the report.
std::vector<std::string> strings_of(std::string_view report, std::string_view key) {
  std::vector<std::string> out;
  std::string tag = "\"";
  tag += key;
  tag += "\":\"";
  // The tag cannot match inside a string value, since quotes there are preceded by a backslash and
  // the tag has bare ones. It ends with the value's opening quote, hence the `- 1`.
  for (size_t at = report.find(tag); at != std::string_view::npos; at = report.find(tag, at + tag.size()))
    out.push_back(json_string_at(report, at + tag.size() - 1));
  return out;
}

// The first number stored under `key`, or -1 when the key is absent. strtoll stops at the comma or
// brace after the digits but knows nothing of the view's end, so `report` must view a terminated
// string, as the callers' std::string does.
long long number_of(std::string_view report, std::string_view key) {
  std::string tag = "\"";
  tag += key;
  tag += "\":";
  const size_t at = report.find(tag);
  return at == std::string_view::npos ? -1 : std::strtoll(report.data() + at + tag.size(), nullptr, 10);
}

// Compares the first 15 bytes, so this relies on `success` being the report's first key, written
// without spaces.
bool succeeded(std::string_view report) { return report.substr(0, 15) == "{\"success\":true"; }

void print_errors(std::string_view report) {
  const size_t at = report.find("\"errors\":[");
  if (at == std::string_view::npos)
    return;
  // Walks the array from the byte after `[`; an empty array, or the `]` after the last string,
  // ends the loop.
  for (size_t i = at + 10; i < report.size() && report[i] == '"';) {
    const std::string e = json_string_at(report, i);
    cli_error(e);
    // Past this string and its comma.
    size_t j = i + 1;
    // An escape is skipped as a pair, so that `\"` is not taken for the end of the string.
    while (j < report.size() && report[j] != '"')
      j += report[j] == '\\' ? 2 : 1;
    // In `"a","b"]` the first string closes at 2, the comma at 3 is skipped and `i` becomes 4, the
    // next quote. After the second, `i` is 7, the `]`, and the loop ends.
    i = j + 1 + (j + 1 < report.size() && report[j + 1] == ',');
  }
}

// "y" or "yes" from the terminal, asked there.
bool confirmed(long long replacements, size_t files) {
  // The terminal is opened by name, so the question shows even when standard output, which carries
  // the diff, is redirected. Without a terminal the answer is no.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    return false;
  const std::string question = "Apply " + std::to_string(replacements) + " replacements in " + std::to_string(files) +
                               " files? [y/N] ";
  bool yes = false;
  if (::write(tty, question.data(), question.size()) == static_cast<ssize_t>(question.size())) {
    char answer[16] = {};
    const ssize_t n = ::read(tty, answer, sizeof answer - 1);
    yes = n > 0 && (answer[0] == 'y' || answer[0] == 'Y');
  }
  ::close(tty);
  return yes;
}

// The end of a write: its errors, or the undo batch kept and the summary.
int finish_write(const std::string &report, const char *undo_file) {
  if (!succeeded(report)) {
    print_errors(report);
    return kExitTrouble;
  }
  if (undo_file) {
    const std::vector<std::string> undo = strings_of(report, "undo");
    FILE *out = std::fopen(undo_file, "wb");
    const bool ok = out && !undo.empty() && std::fwrite(undo[0].data(), 1, undo[0].size(), out) == undo[0].size();
    // fclose is tested before `ok`, so an opened file is closed even after a short write; it also
    // reports buffered bytes that could not be written.
    if (!out || std::fclose(out) != 0 || !ok) {
      cli_error(std::string(undo_file) + ": cannot write the undo batch: " + std::strerror(errno));
      return kExitTrouble;
    }
  }
  std::fprintf(stderr, "tandrel-grep: %lld replacements in %lld files\n", number_of(report, "total_edits"),
               number_of(report, "files_modified"));
  return kExitMatch;
}

} // namespace

int cmd_sub(int argc, char **argv) {
  // The flags of sub itself; the rest are the search's.
  bool write = false;
  long long expect = -1;
  const char *undo_file = nullptr;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      // The `--` itself is passed on too, so the search's parser also sees where flags end.
      for (; i < argc; ++i)
        rest.push_back(argv[i]);
      break;
    }
    if (a == "--write") {
      write = true;
    } else if (a == "--dry-run") {
      write = false;
    } else if (a == "--expect" || a.rfind("--expect=", 0) == 0 || a == "--undo-file" ||
               a.rfind("--undo-file=", 0) == 0) {
      const bool is_expect = a.rfind("--expect", 0) == 0;
      const size_t eq = a.find('=');
      // Takes the text after `=`, or else the next argument, which `++i` consumes so that it does
      // not reach `rest`.
      const char *value = eq != std::string_view::npos ? argv[i] + eq + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!value)
        return usage(is_expect ? "--expect needs a count" : "--undo-file needs a file");
      if (is_expect) {
        char *end = nullptr;
        expect = std::strtoll(value, &end, 10);
        // Refuses an empty value, trailing text such as `12x`, and negatives, as -1 means that no
        // count was asked for.
        if (!*value || *end || expect < 0)
          return usage("--expect needs a count");
      } else {
        undo_file = value;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Ends the list with a null as argv does; the count passed below leaves it out.
  rest.push_back(nullptr);
  std::string pattern, options;
  std::vector<std::string> positional;
  int status = 0;
  if (!search_flags_to_options(static_cast<int>(rest.size()) - 1, rest.data(), &pattern, &positional, &options,
                               &status))
    return status;
  if (positional.empty())
    return usage("sub takes PATTERN REPLACEMENT [PATH...]");
  const std::string replacement = positional.front();
  positional.erase(positional.begin());
  if (positional.empty())
    positional.emplace_back(".");

  std::string edits = "[";
  for (const std::string &path : positional) {
    edits += std::string(edits.size() > 1 ? "," : "") + "{\"root\":" + json_quote(path) + ",\"pattern\":" +
             json_quote(pattern) + ",\"replacement\":" + json_quote(replacement);
    // An edit is made per path, so a count for the whole command fits in the edit only when there
    // is one path. With several, the preview's total is compared further down.
    if (expect >= 0 && positional.size() == 1)
      edits += ",\"expect_count\":" + std::to_string(expect);
    // The object is still open here. Options beyond a bare `{}` are spliced in by trading their
    // opening brace for a comma, `{"a":1}` becoming `,"a":1}`, and their closing brace ends the
    // edit.
    edits += options.size() > 2 ? "," + options.substr(1) : "}";
  }
  edits += "]";
  const std::string write_json =
      std::string("{\"atomic\":true") + (undo_file ? ",\"undo\":true" : "") + ",\"edits\":" + edits + "}";

  // With --write the files are searched, loaded and edited once: the atomic
  // batch itself reports the diff of what it wrote, printed before the
  // summary. An --expect over several paths is checked before anything is
  // written, by the preview.
  std::string report;
  if (write && (expect < 0 || positional.size() == 1)) {
    report = grep_batch_replace_json(("{\"diff\":true," + write_json.substr(1)).c_str());
    if (succeeded(report)) {
      const std::vector<std::string> diffs = strings_of(report, "diff");
      for (const std::string &d : diffs)
        std::fwrite(d.data(), 1, d.size(), stdout);
      // No diff means nothing was replaced, so no undo file is made and no summary printed.
      return diffs.empty() ? kExitNone : finish_write(report, undo_file);
    }
  }

  const std::string preview = grep_batch_replace_json(("{\"dry_run\":true,\"edits\":" + edits + "}").c_str());
  const std::vector<std::string> diffs = strings_of(preview, "diff");
  for (const std::string &d : diffs)
    std::fwrite(d.data(), 1, d.size(), stdout);
  if (!succeeded(preview)) {
    print_errors(preview);
    return kExitTrouble;
  }
  // `report` is filled by now only if the direct write above ran and did not succeed.
  if (!report.empty()) {
    // The write failed (and changed nothing); the preview showed what it
    // would have done.
    print_errors(report);
    return kExitTrouble;
  }
  const long long count = number_of(preview, "total_edits");
  if (expect >= 0 && count != expect) {
    cli_error(std::to_string(count) + " replacements, not the " + std::to_string(expect) + " expected; nothing written");
    return kExitTrouble;
  }
  if (diffs.empty())
    return kExitNone;
  // The question goes straight to the terminal, past stdio's buffer; without the flush it could
  // appear before the diff it asks about.
  std::fflush(stdout);
  // Declining, or having no terminal to ask at, still gives the match status, because the preview
  // found replacements.
  if (!write && !(isatty(STDIN_FILENO) && isatty(STDERR_FILENO) && confirmed(count, diffs.size())))
    return kExitMatch;

  // No diff is requested this time, as the preview's has been printed.
  report = grep_batch_replace_json(write_json.c_str());
  return finish_write(report, undo_file);
}
