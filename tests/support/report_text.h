// Helpers for comparing search reports, whose duration differs per run.
#pragma once

#include <string>

// `report` with its measured duration replaced by 0; the text is left as
// it is (and fails the comparison) when it does not end with a duration.
inline std::string zero_duration(const std::string &report) {
  const std::string key = ",\"duration_ms\":";
  const auto at = report.rfind(key);
  if (at == std::string::npos || report.back() != '}')
    return report;
  const std::string digits = report.substr(at + key.size(), report.size() - 1 - at - key.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return report;
  return report.substr(0, at) + key + "0}";
}
