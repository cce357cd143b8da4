// The analysis of a recording as text for people and as JSON for programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/records/analysis.h"
#include "tools/records/record_reader.h"

namespace records {

// One caller-ID message in short human form, e.g.
// "number 13812345678, date 12-18 14:05, checksum ok".
std::string DescribeCallerId(const std::vector<uint8_t>& bytes);

std::string TextReport(const std::string& file, const Analysis& a);
std::string JsonReport(const std::string& file, const Analysis& a);

// Seconds of line time at the start of a record.
inline double RecordSeconds(uint64_t record) { return static_cast<double>(record) * kRecordMs / 1000.0; }

// A JSON string literal of any bytes: quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& s);

}  // namespace records
