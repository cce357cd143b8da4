#include "tools/cardrecord/naming.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/cardrecord/clock.h"

namespace cardrecord {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What FileNumber keeps.
bool IsNumberChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+';
}

// Moves *at past the characters for which ok() holds; how many there were.
size_t Skip(const std::string& s, size_t* at, bool (*ok)(char)) {
  const size_t from = *at;
  while (*at < s.size() && ok(s[*at])) ++*at;
  return *at - from;
}

// "HHMMSS" at *at, a real time of day, then '-'.
bool SkipTimeOfDay(const std::string& s, size_t* at) {
  if (s.size() < *at + 7 || s[*at + 6] != '-') return false;
  for (size_t i = 0; i < 6; ++i)
    if (!IsDigit(s[*at + i])) return false;
  auto two = [&](size_t i) { return (s[*at + i] - '0') * 10 + (s[*at + i + 1] - '0'); };
  if (two(0) > 23 || two(2) > 59 || two(4) > 59) return false;
  *at += 7;
  return true;
}

}  // namespace

std::string FileNumber(const std::string& number, char absent) {
  std::string out;
  for (unsigned char c : number) {
    if (out.size() >= 32) break;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+') out += c;
    else if (c == '*') out += 's';
    else if (c == '#') out += 'h';
  }
  if (!out.empty()) return out;
  if (absent == 'P') return "private";
  if (absent == 'O') return "unavailable";
  return "unknown";
}

std::string CallFileName(int64_t start_wall_ms, uint32_t line, const std::string& number, const char* ext) {
  return DayName(start_wall_ms) + "/" + std::to_string(line) + "-" + TimeOfDayName(start_wall_ms) + "-" +
         number + "." + ext;
}

std::string TempFileName(int64_t start_wall_ms, uint32_t line, uint64_t seq) {
  return DayName(start_wall_ms) + "/." + std::to_string(line) + "-" + TimeOfDayName(start_wall_ms) + "-" +
         std::to_string(seq) + ".part";
}

bool IsServiceFileName(const std::string& name, bool* in_progress) {
  *in_progress = !name.empty() && name[0] == '.';
  size_t at = *in_progress ? 1 : 0;
  const size_t line_digits = Skip(name, &at, IsDigit);
  if (line_digits == 0 || line_digits > 10 || at >= name.size() || name[at++] != '-') return false;
  if (!SkipTimeOfDay(name, &at)) return false;
  if (*in_progress) return Skip(name, &at, IsDigit) > 0 && name.compare(at, std::string::npos, ".part") == 0;
  const size_t number = Skip(name, &at, IsNumberChar);
  if (number == 0 || number > 32) return false;
  while (at < name.size() && name[at] == '-') {
    ++at;
    if (Skip(name, &at, IsDigit) == 0) return false;
  }
  const std::string ext = name.substr(at);
  return ext == ".wav" || ext == ".rec";
}

bool MakeDayFolder(const std::string& root, const std::string& day, std::string* error) {
  const std::string path = root + "/" + day;
  if (mkdir(path.c_str(), 0750) == 0) return true;
  if (errno != EEXIST) {
    *error = "cannot make folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot record into " + path + ": it is not a folder (a symbolic link or a file is there)";
    return false;
  }
  return true;
}

std::string FreeName(const std::string& root, const std::string& name) {
  struct stat st {};
  if (lstat((root + "/" + name).c_str(), &st) != 0) return name;
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int i = 2;; ++i) {
    const std::string candidate = stem + "-" + std::to_string(i) + ext;
    if (lstat((root + "/" + candidate).c_str(), &st) != 0) return candidate;
  }
}

bool SafeRelativePath(const std::string& rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace cardrecord
