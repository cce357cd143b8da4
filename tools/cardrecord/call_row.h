// One row of the call log, column for column as the table `calls` holds it.
// An empty optional is NULL in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cardrecord {

struct CallRow {
  std::string host;
  uint32_t card = 0;
  uint32_t line = 0;
  std::string direction;  // "in" or "out"
  std::optional<std::string> first_ring, answered, ended;
  std::optional<int64_t> duration_ms;
  uint32_t rings = 0;
  std::optional<std::string> cid_format, cid_status, cid_number, cid_name, cid_datetime;
  std::optional<std::string> cid_number_absent, cid_name_absent;
  std::optional<std::string> digits;
  std::optional<std::string> file;
  std::optional<int64_t> bytes;
  std::string state;  // "complete", "truncated" or "failed"
  std::optional<std::string> reason;
};

// The columns after id, in the order CallRowValues gives them.
inline constexpr const char* kCallColumns[] = {
    "host",       "card",       "line",         "direction",  "first_ring",        "answered",
    "ended",      "duration_ms", "rings",       "cid_format", "cid_status",        "cid_number",
    "cid_name",   "cid_datetime", "cid_number_absent", "cid_name_absent", "digits", "file",
    "bytes",      "state",      "reason"};
inline constexpr int kCallColumnCount = sizeof(kCallColumns) / sizeof(kCallColumns[0]);

// The row's values as text (NULL = nullopt), in column order: the form both
// databases bind as parameters, and the form the local queue keeps.
std::vector<std::optional<std::string>> CallRowValues(const CallRow& row);
// The reverse; false when the values do not make a row.
bool CallRowFromValues(const std::vector<std::optional<std::string>>& values, CallRow* row);

}  // namespace cardrecord
