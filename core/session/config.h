// Settings read from CARD_CFG.TXT at every session start.
//
// Thread: ReadCardConfig runs on the application thread inside BeginCard,
// before any card thread starts; the card threads only read the fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state/card_config.h"

namespace cardcore {


// The settings file: at most this many bytes of it are read.
inline constexpr size_t kConfigFileLimit = 2048;
inline constexpr const char* kConfigFileName = "CARD_CFG.TXT";

// Reads CARD_CFG.TXT from the current directory (or a file whose name matches
// it ignoring letter case) into the driver's config; silent when there is none.
void ReadCardConfig();
// Applies the text of a settings file (any bytes; only the first
// kConfigFileLimit count, and the text ends at the first zero byte) to the
// driver's config and prints the echo line of every setting applied.
void ReadCardConfigFromText(const char* bytes, size_t length);
// Leading decimal digits of text as a 32-bit value (wrapping); -1 for "".
int32_t ParseDecimal(const char* text);

}  // namespace cardcore
