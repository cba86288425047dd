// Why a pattern could not be prepared, in the words of the engine that
// read it, and where: the byte offset into the pattern the engine names.
#pragma once

#include <cstddef>
#include <string>

struct pattern_error {
  std::string reason;
  std::size_t offset = 0;
};
