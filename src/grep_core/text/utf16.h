// UTF-16 <-> UTF-8 transcoders. Lossless in the sense that matters for
// round-trips: converting UTF-16 to UTF-8 and back gives the same code units,
// unpaired surrogates included.
#pragma once

#include <cstdint>

// New heap block (caller frees) of UTF-8 followed by a NUL, or NULL when
// memory is not available. An odd last byte is ignored. *out_len excludes
// the NUL.
char *utf16_to_utf8_portable(const unsigned char *bytes, uint64_t count, bool big_endian,
                             uint64_t *out_len);

// New heap block (caller frees) of UTF-16 code units, no terminator, or NULL
// when memory is not available. *out_len is in bytes. Following bytes of a
// lead byte are folded in unchecked.
unsigned char *utf8_to_utf16_portable(const char *bytes, uint64_t count, bool big_endian,
                                      uint64_t *out_len);
