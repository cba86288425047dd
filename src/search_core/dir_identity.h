// A directory's identity (device and inode), for the sets of directories a
// walk has read or entered.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

struct dir_id {
  dev_t dev;
  ino_t ino;
  bool operator==(const dir_id &) const = default;
};

struct dir_id_hash {
  std::size_t operator()(const dir_id &d) const noexcept {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(d.ino) * 0x9E3779B97F4A7C15u ^
                                 static_cast<uint64_t>(d.dev));
  }
};
