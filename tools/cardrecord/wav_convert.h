// Record file -> WAV (16-bit PCM, 8 kHz, mono): every record's GSM 06.10
// frame decoded in order. Writes to `out` (created, not replaced).
#pragma once

#include <string>

namespace cardrecord {

bool ConvertRecordToWav(const std::string& in, const std::string& out, std::string* error);

}  // namespace cardrecord
