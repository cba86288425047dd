// Differential fuzz target: the one-pass multi-literal search against each
// word's own literal program (support/literal_set_reference.h), at every
// start of every line, and its buffer candidate against the first
// matching line.
//
// Input: one flag byte (bit 0: case-sensitive; bit 1: whole word; bit 2:
// whole line), then the words, each ended by 0x01, up to a 0x02; the text
// is the rest. Run with libFuzzer as the other targets (see README).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/literal_set_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096)
    return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> words(1);
  std::size_t i = 1;
  for (; i < size && data[i] != 0x02; ++i) {
    if (data[i] == 0x01)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  if (words.size() > 64)
    return 0;
  const std::string text(reinterpret_cast<const char *>(data) + (i < size ? i + 1 : size),
                         reinterpret_cast<const char *>(data) + size);
  if (text.size() > 512)
    return 0;
  const std::string diff = reference::compare_set(words, text, flags & 1, flags & 2, flags & 4);
  if (!diff.empty()) {
    std::fprintf(stderr, "literal set differs: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
