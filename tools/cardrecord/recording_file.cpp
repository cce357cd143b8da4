#include "tools/cardrecord/recording_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cardrecord {

bool CreateExclusive(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

int64_t TrimToRecords(const std::string& path, std::string* error) {
  const int64_t size = FileSize(path);
  if (size < 0) {
    *error = "recording " + path + " is gone";
    return -1;
  }
  const int64_t whole = size / kRecordBytes;
  if (whole * kRecordBytes != size && truncate(path.c_str(), whole * kRecordBytes) != 0) {
    *error = "cannot cut the partial last record of " + path + ": " + std::strerror(errno);
    return -1;
  }
  return whole;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    *error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace cardrecord
