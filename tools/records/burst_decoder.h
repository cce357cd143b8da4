// A caller-ID demodulator for recorded audio, made for what GSM 06.10
// coding leaves of an FSK burst.
//
// The core's FSK decoder runs sample by sample on the live line and locks
// its bit clock to the zero crossings of a discriminator; after GSM coding
// those crossings jitter too much for it. Recorded audio can be looked at as
// a whole instead: this decoder measures, for every sample, the energy of the
// mark and of the space tone over one bit (a sliding complex correlation),
// finds the mark run that comes before the message, and then frames each
// character from its own start edge (start bit, 8 data bits least significant
// first, stop bit), so timing errors never add up from one character to the
// next. It reads one message: type byte, length byte, that many bytes, the
// checksum.
//
// Thread: any; no state outside a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace records {

struct BurstDecode {
  std::vector<uint8_t> bytes;   // the message from its type byte on (maybe incomplete)
  size_t first_sample = 0;      // where its type byte's start bit begins
  uint32_t framing_errors = 0;  // characters whose stop bit was not a mark
};

// Decodes the first caller-ID message (type 0x04 or 0x80 after a mark run)
// in samples[0..n) at 8 kHz, for the mark and space tones given (Bell 202:
// 1200/2200 Hz, V.23: 1300/2100 Hz). False when no message start was found.
bool DecodeBurst(const int16_t* samples, size_t n, double mark_hz, double space_hz, BurstDecode* out);

}  // namespace records
