// The one place that configures the JSON library. Include this instead of
// any rapidjson header, so that no misuse inside it can abort() the host and
// no allocation failure is dereferenced: both become C++ exceptions, which
// every export turns into its failure result.
#pragma once

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string_view>

#define RAPIDJSON_HAS_STDSTRING 0
#define RAPIDJSON_ASSERT_THROWS 1
#define RAPIDJSON_ASSERT(x)                                                    \
  do {                                                                         \
    if (!(x))                                                                  \
      throw std::logic_error("JSON library assertion failed: " #x);           \
  } while (0)
#define RAPIDJSON_NOEXCEPT_ASSERT(x) ((void)0)

#include <rapidjson/allocators.h>

// malloc-based allocator that throws instead of returning NULL; the JSON
// library would otherwise write through the NULL.
class td_json_allocator {
public:
  static const bool kNeedFree = true;
  void *Malloc(size_t size) {
    if (!size)
      return nullptr;
    void *p = std::malloc(size);
    if (!p)
      throw std::bad_alloc();
    return p;
  }
  void *Realloc(void *original, size_t, size_t new_size) {
    if (new_size == 0) {
      std::free(original);
      return nullptr;
    }
    void *p = std::realloc(original, new_size);
    if (!p)
      throw std::bad_alloc();
    return p;
  }
  static void Free(void *ptr) { std::free(ptr); }
};

// Before any user of the library's stack: see there.
#include "grep_core/base/json_stack.h"
TD_JSON_SAFE_STACK(td_json_allocator)

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using td_json_pool = rapidjson::MemoryPoolAllocator<td_json_allocator>;
using td_json_document = rapidjson::GenericDocument<rapidjson::UTF8<>, td_json_pool, td_json_allocator>;
using td_json_value = rapidjson::GenericValue<rapidjson::UTF8<>, td_json_pool>;
using td_json_buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, td_json_allocator>;
// Compact writer that refuses strings that are not valid UTF-8. Its own check
// reads up to three bytes past a string that ends inside a sequence, so hand
// it only strings that passed is_valid_utf8 (grep_core/json_text.h).
using td_json_writer = rapidjson::Writer<td_json_buffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                         td_json_allocator, rapidjson::kWriteValidateEncodingFlag>;

// Strict JSON: no extensions, valid UTF-8 strings only. Iterative, so that
// deeply nested input cannot exhaust the stack (the pool allocator frees
// without recursing, too).
inline constexpr unsigned TD_JSON_PARSE_FLAGS =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

// Parses `text` (the whole of it) as strict JSON into `doc`. The JSON
// library takes an escaped lone low surrogate (\uDC00 to \uDFFF) for a
// character and stores bytes that are not UTF-8, so such a text is refused
// too. False when the text is not strict JSON.
inline bool td_json_parse_strict(td_json_document &doc, std::string_view text) {
  // The library takes a NUL byte for the end of the text, and strict JSON
  // has none: "6\0..." would parse as 6, and the scan below would walk the
  // bytes after it.
  if (text.find('\0') != std::string_view::npos)
    return false;
  doc.Parse<TD_JSON_PARSE_FLAGS>(text.data(), text.size());
  if (doc.HasParseError())
    return false;
  // The parse succeeded, so every backslash begins an escape inside a string,
  // and a high surrogate escape is followed by a low one.
  const auto hex4 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = text[k];
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  for (std::size_t i = text.find('\\'); i != std::string_view::npos;) {
    std::size_t next = i + 2;
    if (text[i + 1] == 'u') {
      const unsigned unit = hex4(i + 2);
      if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;
      next = i + (unit >= 0xD800 && unit <= 0xDBFF ? 12 : 6);
    }
    i = text.find('\\', next);
  }
  return true;
}

// JSON integers in the sense of the option and instruction texts: a number
// without fraction or exponent that fits in 64 bits, signed or unsigned,
// reduced to its low 32 bits read as signed.
inline bool td_json_get_int32(const td_json_value &v, int32_t *out) {
  if (v.IsInt64()) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.GetInt64())));
    return true;
  }
  if (v.IsUint64()) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(v.GetUint64()));
    return true;
  }
  return false;
}
