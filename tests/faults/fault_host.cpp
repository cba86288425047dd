// A minimal host for the fault tests: one edit call through the public
// interface, its outcome told by the exit status alone, so the scripts can
// run it under a fault injector whatever the command-line tool looks like.
//   fault_host replace FILE START END TEXT   0 edited, 1 failed
//   fault_host batch JSON                    0 all edited, 10 + files_modified
//                                            when the report says "success":false
//   fault_host batch @FILE                   the same, the JSON read from FILE
// Anything else (2) is a usage or report error. The report and the last-error
// text go to stderr, for a person reading a failed run. The library call is
// framed by two access() calls on made-up paths, so a script can tell the
// system calls of the call from those of loading, of a sanitizer's runtime
// and of the exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tandrel_grep.h"

namespace {

void mark(const char *where) { (void)::access(where, F_OK); }

int batch_status(const char *report) {
  constexpr std::string_view kTrue = "{\"success\":true,";
  constexpr std::string_view kFalse = "{\"success\":false,\"files_modified\":";
  const std::string_view r(report);
  if (r.substr(0, kTrue.size()) == kTrue)
    return 0;
  if (r.substr(0, kFalse.size()) != kFalse)
    return 2;
  const long modified = std::strtol(report + kFalse.size(), nullptr, 10);
  return modified >= 0 && modified < 100 ? 10 + static_cast<int>(modified) : 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], "replace") == 0) {
    mark("/fault-host-begin");
    const int rc = grep_replace_lines(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    mark("/fault-host-end");
    if (rc != 0)
      std::fprintf(stderr, "%s\n", grep_last_error());
    return rc == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "batch") == 0) {
    std::string json = argv[2];
    if (json[0] == '@') {
      std::ifstream in(json.substr(1), std::ios::binary);
      json.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.eof() && !in)
        return 2;
    }
    mark("/fault-host-begin");
    const char *report = grep_batch_replace_json(json.c_str());
    mark("/fault-host-end");
    const int status = batch_status(report);
    if (status != 0)
      std::fprintf(stderr, "%s\n%s\n", report, grep_last_error());
    return status;
  }
  std::fprintf(stderr, "usage: fault_host replace FILE START END TEXT | batch JSON\n");
  return 2;
}
