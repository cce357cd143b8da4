// Throw-away folders for tests that write files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// A new empty folder /tmp/<prefix>XXXXXX; "" when it cannot be made.
inline std::string MakeScratchDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// Removes the folder and all it holds; false when something stays behind.
inline bool RemoveScratchDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec && !std::filesystem::exists(dir, ec);
}

}  // namespace testsupport
