// Where a call's recording goes: <root>/<YYYY-MM-DD>/<line>-<HHMMSS>-<number>.<ext>
// (UTC, like the call log). The number comes from outside (caller-ID, digits
// dialled) and is reduced to characters that are safe in a file name; the
// folder is made without following symbolic links.
#pragma once

#include <cstdint>
#include <string>

namespace cardrecord {

// The number as it may appear in a file name: digits, letters and '+' kept,
// '*' and '#' written as 's' and 'h', everything else dropped, at most 32
// characters. Empty -> `absent` ('P' "private", 'O' "unavailable") or "unknown".
std::string FileNumber(const std::string& number, char absent);

// "<YYYY-MM-DD>/<line>-<HHMMSS>-<number>.<ext>", relative to the root.
std::string CallFileName(int64_t start_wall_ms, uint32_t line, const std::string& number, const char* ext);

// The hidden file a call is recorded into while it lasts, relative to the
// root: "<YYYY-MM-DD>/.<line>-<HHMMSS>-<seq>.part".
std::string TempFileName(int64_t start_wall_ms, uint32_t line, uint64_t seq);

// Whether `name` (no folder) is one this service writes into a day folder: a
// recording "<line>-<HHMMSS>-<number>.wav|rec", with "-2", "-3", ... before
// the extension as FreeName adds them, or a recording under way (TempFileName;
// *in_progress is then set). Retention removes these and nothing else.
bool IsServiceFileName(const std::string& name, bool* in_progress);

// Makes <root>/<day> (mode 0750) unless it is there; refuses a symbolic link
// or anything but a folder there. False with one line of reason.
bool MakeDayFolder(const std::string& root, const std::string& day, std::string* error);

// A relative name that is free in the root: `name` itself, or with "-2",
// "-3", ... before the extension.
std::string FreeName(const std::string& root, const std::string& name);

// True when `rel` is a plain relative path inside the root (no "..", no
// absolute path, no empty parts).
bool SafeRelativePath(const std::string& rel);

}  // namespace cardrecord
