// The record of (choice point, line position) pairs that the engine keeps
// once a line has proved costly: a second visit of a pair is a failure.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Keys are node * positions + position. A bitmap of every key when that is
// small enough, else a hash set (open addressing, linear probing, keys
// stored plus one so 0 marks an empty slot).
class re_visit_memo {
public:
  static constexpr size_t HASH_MAX_SLOTS = size_t{1} << 25; // 256 MiB

  // Throws std::bad_alloc when keys would not fit in 64 bits.
  void start(uint64_t nodes, uint64_t positions, uint64_t bitmap_max_bits) {
    if (positions > (UINT64_MAX - 1) / nodes)
      throw std::bad_alloc();
    dense_ = nodes * positions <= bitmap_max_bits;
    used_ = 0;
    if (dense_) {
      bits_.assign(static_cast<size_t>((nodes * positions + 63) / 64), 0);
    } else {
      slots_.assign(size_t{1} << 12, 0);
      set_mask();
    }
  }
  bool contains(uint64_t key) const {
    if (dense_)
      return (bits_[key >> 6] >> (key & 63)) & 1;
    for (size_t s = slot_of(key + 1);; s = (s + 1) & mask_) {
      if (slots_[s] == key + 1)
        return true;
      if (slots_[s] == 0)
        return false;
    }
  }
  // Throws std::bad_alloc beyond HASH_MAX_SLOTS.
  void insert(uint64_t key) {
    if (dense_) {
      bits_[key >> 6] |= uint64_t{1} << (key & 63);
      return;
    }
    if ((used_ + 1) * 2 > slots_.size())
      grow();
    if (place(key + 1))
      ++used_;
  }

private:
  size_t slot_of(uint64_t stored) const { return static_cast<size_t>((stored * 0x9E3779B97F4A7C15ull) >> shift_); }
  void set_mask() {
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
  }
  bool place(uint64_t stored) {
    size_t s = slot_of(stored);
    for (; slots_[s] != 0; s = (s + 1) & mask_)
      if (slots_[s] == stored)
        return false;
    slots_[s] = stored;
    return true;
  }
  void grow() {
    if (slots_.size() >= HASH_MAX_SLOTS)
      throw std::bad_alloc();
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    set_mask();
    for (uint64_t stored : old)
      if (stored != 0)
        place(stored);
  }

  bool dense_ = true;
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
  int shift_ = 64;
};
