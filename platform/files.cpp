#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a plain file";
}

// Refuses a descriptor or path of another type than a regular file.
FileHandle Refuse(mode_t mode, std::string* refused) {
  if (refused != nullptr) *refused = std::string("it is ") + KindOf(mode) + ", not a regular file";
  errno = S_ISDIR(mode) ? EISDIR : ENOTSUP;
  return kInvalidFile;
}

// O_NONBLOCK keeps the open itself from waiting (a FIFO without a peer, a
// device that waits for carrier); the type is checked on the descriptor
// actually opened, so a path swapped after a first look is still refused.
FileHandle OpenRegular(const char* dos_path, bool write, std::string* refused) {
  if (refused != nullptr) refused->clear();
  const std::string p = MapDosPath(dos_path);
  if (p.empty()) {
    errno = ENOENT;
    return kInvalidFile;
  }
  struct stat st {};
  if (stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Refuse(st.st_mode, refused);
  const int flags = (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = open(p.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Refuse(st.st_mode, refused);
  }
  // Truncated here rather than by O_TRUNC, after the type check. An empty
  // file is left as it is: on some file systems (ext4) a truncation makes
  // the later close wait for the data to reach the disk.
  if (write && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return kInvalidFile;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileHandle CreateFileForWrite(const char* dos_path, std::string* refused) {
  return OpenRegular(dos_path, true, refused);
}

FileHandle OpenFileForRead(const char* dos_path, std::string* refused) { return OpenRegular(dos_path, false, refused); }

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
