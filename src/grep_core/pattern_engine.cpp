#include "grep_core/pattern_engine.h"

// Placeholder until the matchers land.
struct regex_program::impl {};
regex_program::regex_program(std::string_view) : impl_(std::make_unique<impl>()) {}
regex_program::~regex_program() = default;
bool regex_program::find_first(const char *, bool, int32_t *, int32_t *) { return false; }
bool regex_find_first(const char *, const char *, bool, int32_t *, int32_t *) { return false; }
