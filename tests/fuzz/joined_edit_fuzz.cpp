// Fuzz target: line edits of a text in joined form against the line array.
// Input: a flag byte (bit 0: CR LF breaks, bit 1: a UTF-16 file), the text
// up to the first NUL, then edits of three bytes (start and end line as
// signed bytes, a length) and that many bytes of new text (NULs read as
// LF). The reader must accept exactly the texts that joining their lines
// gives back; on those, the edit must give the line array's text or its
// refusal, every edit's range guard must hold or fail alike, and the edits'
// texts taken as anchors must give the same line edits.
//
// With libFuzzer: configure with -DTDGREP_FUZZ=ON (clang), then
//   build-fuzz/tests/joined_edit_fuzz tests/fuzz/corpus/joined_edit_fuzz
// Other builds link replay_main.cpp and run the corpus as a test.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "grep_core/text/text_file.h"
#include "support/joined_edit_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const int32_t ending = data[0] & 1 ? LINE_END_CRLF : LINE_END_LF;
  const int32_t encoding = data[0] & 2 ? TEXT_ENC_UTF16LE : TEXT_ENC_UTF8;
  const char *rest = reinterpret_cast<const char *>(data + 1);
  const size_t rest_size = size - 1;
  const char *nul = static_cast<const char *>(std::memchr(rest, '\0', rest_size));
  const std::string text(rest, nul ? static_cast<size_t>(nul - rest) : rest_size);
  joined_text jt;
  if (jt.read(text, ending) != reference::is_joined(text, ending))
    fuzz::fail("the reader and the joiner disagree on what is joined");
  if (jt.starts.empty())
    return 0;
  std::vector<std::string> texts;
  std::vector<line_edit> edits;
  size_t at = nul ? static_cast<size_t>(nul - rest) + 1 : rest_size;
  texts.reserve(rest_size / 3 + 1);
  while (at + 3 <= rest_size) {
    const int32_t start = static_cast<int8_t>(rest[at]), end = static_cast<int8_t>(rest[at + 1]);
    const size_t n = std::min<size_t>(static_cast<unsigned char>(rest[at + 2]), rest_size - at - 3);
    std::string t(rest + at + 3, n);
    for (char &c : t)
      c = c ? c : '\n';
    texts.push_back(std::move(t));
    edits.push_back({start, end, texts.back().c_str()});
    at += 3 + n;
  }
  const reference::edit_result want = reference::edit_by_lines(text, ending, edits, encoding);
  const reference::edit_result got = reference::edit_joined(jt, edits, encoding);
  if (got.ok != want.ok || (want.ok && got.text != want.text) || (!want.ok && got.error != want.error))
    fuzz::fail("the joined text's edit differs: " + (want.ok ? want.text : want.error) + " / " +
               (got.ok ? got.text : got.error));
  // Each edit's text also stands as an anchor, the next one's as its new
  // text.
  std::vector<text_anchor_item> anchors;
  for (size_t k = 0; k < texts.size(); ++k)
    anchors.push_back({texts[k], k + 1 < texts.size() ? texts[k + 1] : "", edits[k].start_line & 3,
                       (edits[k].end_line & 4) != 0});
  if (!anchors.empty() && reference::anchors_joined(jt, anchors) != reference::anchors_by_lines(text, anchors))
    fuzz::fail("the joined text's anchors differ");
  for (size_t k = 0; k < edits.size(); ++k) {
    const line_edit &e = edits[k];
    for (const std::string &guard : {texts[k], texts[k] + "\n"})
      if (guard_holds(jt, e.start_line, e.end_line, guard) !=
          reference::guard_by_lines(text, e.start_line, e.end_line, guard))
        fuzz::fail("the guards differ");
  }
  return 0;
}
