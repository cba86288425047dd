// The byte classes every matcher shares. Folding and classification take
// the byte as unsigned, in whatever locale the host has set (under the
// default POSIX locale: ASCII only); the library never sets one.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>

inline int fold_byte(unsigned char c) { return std::tolower(c); }

inline bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }

inline bool is_digit_byte(unsigned char c) { return std::isdigit(c) != 0; }

inline bool is_space_byte(unsigned char c) { return std::isspace(c) != 0; }

// fold_byte of every byte value, taken once when a search is prepared.
std::array<unsigned char, 256> fold_table();

// A rough rank of how common a byte is in source text and prose: 0 for
// bytes that are not in the list, larger for the more common ones. Used to
// pick the byte to look for first.
std::size_t text_byte_commonness(unsigned char b);

// The first byte of [p, p + n) within [lo, hi], or n (SIMD where the CPU has it).
std::size_t find_byte_in_range(const char *p, std::size_t n, unsigned char lo, unsigned char hi);
