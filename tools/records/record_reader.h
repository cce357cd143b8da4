// Reading record files: 34-byte records (a 33-byte GSM 06.10 frame packed as
// libgsm packs it, then the line-state byte), no header, no trailer.
//
// Every input is untrusted. The reader
// - opens without blocking and refuses what is not a regular file (a folder,
//   a FIFO, a device such as /dev/zero), so nothing waits on a pipe and
//   nothing reads without end;
// - judges the content before anything is handed out: the first records
//   (up to kJudgedRecords) must carry the GSM frame mark, 0xD in the high
//   nibble of the first byte, with at most one in kMarkTolerance missing it;
//   an empty file or one shorter than a record is refused too;
// - streams the file through a fixed buffer: memory does not grow with the
//   file;
// - reports a partial last record (a recording cut by a full disk) instead of
//   handing it out.
//
// Thread: one reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/record/record_format.h"

namespace records {

inline constexpr size_t kRecordBytes = cardcore::kRecordFrameSize;   // GSM frame + line-state byte
inline constexpr size_t kGsmFrameBytes = cardcore::kCodecFrameSize;
inline constexpr int kRecordSamples = static_cast<int>(cardcore::kCodecFrameSamples);  // 20 ms at 8 kHz
inline constexpr int kSampleRate = 8000;
inline constexpr uint32_t kRecordMs = 20;
inline constexpr uint8_t kStateOnHook = cardcore::kRecordOnHook;     // line-state byte values
inline constexpr uint8_t kStateOffHook = cardcore::kRecordOffHook;
inline constexpr size_t kJudgedRecords = 250;     // the first 5 s decide what the file is
inline constexpr size_t kMarkTolerance = 32;      // at most 1 in 32 judged records without the mark

inline bool HasGsmMark(const uint8_t* record) { return cardcore::HasCodecSignature(record); }

class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader();

  // Opens `path` (a DOS path such as c:\1.gsm is mapped as the tools map
  // it) and judges it. False with a one-line reason in error() that names the
  // file: cannot open (with the system's reason), not a regular file, empty,
  // shorter than one record, not a record file (with what was seen).
  bool Open(const std::string& path);

  // The next whole record (34 bytes). False at the end of the file, or on a
  // read error (error() then holds the reason; it is empty at a clean end).
  bool Next(uint8_t* record);

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  uint64_t records_read() const { return records_read_; }
  // Records handed out so far whose frame lacks the GSM mark.
  uint64_t unmarked_records() const { return unmarked_; }
  // Bytes of a partial last record, once Next has returned false at the end.
  size_t partial_tail() const { return partial_tail_; }

 private:
  bool Fill();  // reads more into the buffer; false at the end or on error
  bool Fail(const std::string& reason);

  int fd_ = -1;
  std::string path_;
  std::string error_;
  static constexpr size_t kBufferBytes = kRecordBytes * 1024;  // a multiple of the record size
  uint8_t buffer_[kBufferBytes] = {};
  size_t begin_ = 0, end_ = 0;   // unread bytes are buffer_[begin_, end_)
  bool at_end_ = false;
  uint64_t records_read_ = 0;
  uint64_t unmarked_ = 0;
  size_t partial_tail_ = 0;
};

}  // namespace records
