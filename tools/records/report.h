// The analysis of a recording as text for people and as JSON for programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "tools/records/analysis.h"
#include "tools/records/record_reader.h"

namespace records {

// One FSK caller-ID message (from its type byte on) in short human form,
// through the core's caller-ID parser, e.g. "number 13812345678, date 12-18
// 14:05, checksum ok (FSK single message 0x04)"; its bytes when the type is
// not one the parser knows.
std::string DescribeCallerId(const std::vector<uint8_t>& bytes);

// What came out of FSK burst b: a caller-ID message at all, and one whose
// length and checksum hold. A burst without a sound message is damaged.
struct BurstVerdict {
  bool decoded = false;
  bool sound = false;
};
BurstVerdict JudgeBurst(const Analysis& a, size_t b);

// Caller-ID sent as DTMF while the line rested on-hook: each run of on-hook
// digits (no more than a second apart) that the core's DTMF caller-ID rules
// recognise.
struct DtmfCallerId {
  uint64_t record = 0;  // the run's first digit
  CallerId cid{};
};
std::vector<DtmfCallerId> FindDtmfCallerIds(const Analysis& a);

std::string TextReport(const std::string& file, const Analysis& a);
std::string JsonReport(const std::string& file, const Analysis& a);

// Seconds of line time at the start of a record.
inline double RecordSeconds(uint64_t record) { return static_cast<double>(record) * kRecordMs / 1000.0; }

// A JSON string literal of any bytes: quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& s);

}  // namespace records
