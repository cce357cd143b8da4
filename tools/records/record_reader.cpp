#include "tools/records/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace records {

namespace {

// What a refused file most likely is, for the reason given to the user.
bool LooksLikeWav(const uint8_t* b, size_t n) {
  return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
}

// A plain stream of 33-byte frames carries the mark every 33 bytes.
bool LooksLikeFrameStream(const uint8_t* b, size_t n) {
  size_t frames = 0, marked = 0;
  for (size_t at = 0; at + kGsmFrameBytes <= n && frames < kJudgedRecords; at += kGsmFrameBytes, ++frames) {
    marked += HasGsmMark(b + at);
  }
  return frames >= 2 && marked == frames;
}

}  // namespace

RecordReader::~RecordReader() {
  if (fd_ >= 0) close(fd_);
}

bool RecordReader::Fail(const std::string& reason) {
  error_ = reason;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

bool RecordReader::Open(const std::string& path) {
  path_ = path;
  error_.clear();
  begin_ = end_ = 0;
  at_end_ = false;
  records_read_ = unmarked_ = 0;
  partial_tail_ = 0;
  if (fd_ >= 0) close(fd_);
  const std::string real = plat::MapDosPath(path.c_str());
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
  fd_ = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return Fail("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Fail("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(path + " is a folder, not a record file");
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a regular file (a device, FIFO or socket), not a record file");
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);

  // Judge the first records before anything is handed out.
  while (end_ < kJudgedRecords * kRecordBytes && Fill()) {
  }
  if (!error_.empty()) return Fail(error_);
  if (end_ == 0) return Fail(path + " is empty, not a record file");
  if (end_ < kRecordBytes) {
    return Fail(path + " holds " + std::to_string(end_) + " bytes, less than one " + std::to_string(kRecordBytes) +
                "-byte record");
  }
  const size_t judged = end_ / kRecordBytes < kJudgedRecords ? end_ / kRecordBytes : kJudgedRecords;
  size_t unmarked = 0;
  for (size_t r = 0; r < judged; ++r) unmarked += !HasGsmMark(buffer_ + r * kRecordBytes);
  if (unmarked * kMarkTolerance > judged) {
    std::string what;
    if (LooksLikeWav(buffer_, end_)) {
      what = "it is a WAV file";
    } else if (LooksLikeFrameStream(buffer_, end_)) {
      what = "it is a plain stream of 33-byte GSM frames without line-state bytes";
    } else {
      what = std::to_string(unmarked) + " of its first " + std::to_string(judged) +
             " records lack the GSM 06.10 frame mark (0xD in the high nibble of the first byte)";
    }
    return Fail(path + " is not a record file: " + what);
  }
  return true;
}

bool RecordReader::Fill() {
  if (fd_ < 0 || at_end_) return false;
  if (begin_ > 0) {  // keep the unread part at the front
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == kBufferBytes) return true;
  for (;;) {
    const ssize_t n = read(fd_, buffer_ + end_, kBufferBytes - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = "cannot read " + path_ + ": " + std::strerror(errno);
    at_end_ = true;
    return false;
  }
}

bool RecordReader::Next(uint8_t* record) {
  while (end_ - begin_ < kRecordBytes) {
    if (!Fill()) {
      partial_tail_ = end_ - begin_;
      return false;
    }
  }
  std::memcpy(record, buffer_ + begin_, kRecordBytes);
  begin_ += kRecordBytes;
  ++records_read_;
  unmarked_ += !HasGsmMark(record);
  return true;
}

}  // namespace records
