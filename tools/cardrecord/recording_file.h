// A call's recording on disk: the card's 34-byte records written by the core
// while the call runs, then cut to whole records and, for the WAV format,
// converted when the call ends.
#pragma once

#include <cstdint>
#include <string>

namespace cardrecord {

inline constexpr int64_t kRecordBytes = 34;
inline constexpr int64_t kRecordMs = 20;

// Creates an empty file that nothing else can have put there (no symbolic
// link followed, no existing file reused). False with the reason.
bool CreateExclusive(const std::string& path, std::string* error);
// Cuts a partial last record (a full disk leaves one); returns the whole
// records kept, or -1 with the reason.
int64_t TrimToRecords(const std::string& path, std::string* error);
// Size of the file, -1 when it is not there.
int64_t FileSize(const std::string& path);
// Renames without replacing anything; false with the reason.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error);

}  // namespace cardrecord
