// Files, with the mapping of DOS paths ("c:\\1.gsm") to this system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// "X:\\dir\\name" -> "$CARDCORE_DRIVE_X/dir/name" (or "./dir/name" when that
// variable is unset); backslashes become folder separators. Other paths are
// returned with backslashes turned into slashes.
std::string MapDosPath(const char* path);

// Files are regular files only, opened without ever waiting: a FIFO, device,
// socket or directory is refused (its open could wait for a peer, its reads
// and writes for another program). On failure the result is kInvalidFile with
// errno set: the open's own error, or for a path that is not a regular file
// EISDIR (a directory) or ENOTSUP (anything else). `refused`, when given, is
// set to the reason of such a refusal ("it is a FIFO, not a regular file")
// and left empty otherwise. The descriptor is left blocking.
//
// Create always (an existing file is truncated), write access, others may read.
FileHandle CreateFileForWrite(const char* dos_path, std::string* refused = nullptr);
// Open an existing file for reading.
FileHandle OpenFileForRead(const char* dos_path, std::string* refused = nullptr);

// Reads up to n bytes; returns the count read (0 at end or on error).
size_t ReadFile(FileHandle f, void* buf, size_t n);
// Writes n bytes in one call; returns the count written (may be short on a full disk).
size_t WriteFile(FileHandle f, const void* buf, size_t n);
void CloseFile(FileHandle f);

// The name of an entry of `dir` that equals `name` exactly or, failing that,
// ignoring letter case; empty when there is none.
std::string FindFileIgnoringCase(const char* dir, const char* name);

}  // namespace plat
