#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

std::string MapDosPath(const char* path) {
  if (path == nullptr) return std::string();
  std::string rest;
  std::string out;
  const bool drive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (drive) {
    // The drive's folder: CARDCORE_DRIVE_<letter>, the letter upper-cased.
    char name[] = "CARDCORE_DRIVE_X";
    name[sizeof(name) - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const char* base = std::getenv(name);
    out = (base != nullptr && *base != '\0') ? base : ".";
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    rest = path + 2;
    // "c:name" and "c:\\name" both mean a file in the drive's folder.
    size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '\\' || rest[skip] == '/')) ++skip;
    rest.erase(0, skip);
    if (out != "/") out += '/';
  } else {
    rest = path;
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return out + rest;
}

namespace {

// Opens the mapped path, retrying an interrupted open.
FileHandle OpenMapped(const char* dos_path, int flags) {
  const std::string p = MapDosPath(dos_path);
  if (p.empty()) return kInvalidFile;
  int fd;
  do {
    fd = open(p.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFile : fd;
}

}  // namespace

FileHandle CreateFileForWrite(const char* dos_path) { return OpenMapped(dos_path, O_WRONLY | O_CREAT | O_TRUNC); }

FileHandle OpenFileForRead(const char* dos_path) { return OpenMapped(dos_path, O_RDONLY); }

size_t ReadFile(FileHandle f, void* buf, size_t n) {
  if (f < 0) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(f, static_cast<char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t WriteFile(FileHandle f, const void* buf, size_t n) {
  if (f < 0) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t r = write(f, static_cast<const char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void CloseFile(FileHandle f) {
  if (f >= 0) close(f);
}

std::string FindFileIgnoringCase(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr || *name == '\0') return std::string();
  DIR* d = opendir(*dir ? dir : ".");
  if (d == nullptr) return std::string();
  std::string folded;
  bool exact = false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, name) == 0) {
      exact = true;
      break;
    }
    // The first entry in directory order that matches ignoring case.
    if (folded.empty() && strcasecmp(e->d_name, name) == 0) folded = e->d_name;
  }
  closedir(d);
  return exact ? std::string(name) : folded;
}

}  // namespace plat
