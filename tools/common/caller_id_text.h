// Decoded caller-ID as one line of text, and the printing of each caller-ID
// that arrives on a notify window (standard error).
//
// Thread: the tool's main thread.
#pragma once

#include <string>

#include "cardcore/cardcore.h"

namespace tools {

// e.g. "number 13812345678, name \"ZHANG SAN\", date 12-18 14:06, checksum ok
// (FSK multiple message 0x80)"
std::string CallerIdText(const CallerId& cid);

// Takes every waiting message of the window; for each caller-ID event prints
// "caller-ID on line N: <text>" on standard error (N counted from 1).
void PrintArrivedCallerIds(void* window);

}  // namespace tools
