// Writing small files (scenarios, settings files) for tests.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// Writes `text` to `path` byte for byte, replacing what was there; false when
// the file cannot be written completely.
inline bool WriteTextFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool all = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && all;
}

}  // namespace testsupport
