// Caller-ID messages: parsing of FSK messages (single- and multiple-data-
// message formats) and recognition of caller-ID sent as DTMF digits.
//
// Pure functions over caller-owned buffers: no state, no allocation, callable
// from any thread (the supervision thread runs them on every line's collected
// bytes and digits).
#pragma once

#include <cstdint>

#include "cardcore/cardcore.h"

namespace cardcore {

// FSK message types.
inline constexpr uint8_t kCidTypeSdmf = 0x04;          // single data message: caller-ID
inline constexpr uint8_t kCidTypeCallSetup = 0x80;     // parameter message: call set-up
inline constexpr uint8_t kCidTypeMessageWaiting = 0x82;
inline constexpr uint8_t kCidTypeChargeAdvice = 0x86;
inline constexpr uint8_t kCidTypeShortMessage = 0x89;

// Bytes a message with declared data length `declared` takes: type, length,
// data, checksum.
inline constexpr uint32_t CidMessageSize(uint8_t declared) { return uint32_t{declared} + 3; }

// True for a type byte ParseCallerId recognises.
bool IsCallerIdType(uint8_t type);

// DTMF caller-ID, from the digit codes received while the line rests on-hook
// (codes 0..15 as the detector reports them). Recognised forms:
//   A<number>C  or  A<number>#      the calling number
//   D<code>C    or  D<code>#        number absent: code 1 / 10 private ('P'),
//                                   any other code unavailable ('O')
//   <number>#                       the calling number
//   <number> (no end digit)         only once the first ring ends it
// Returns 1 and fills out (format CARDCORE_CID_DTMF, status OK) when the codes
// hold a complete caller-ID: an end digit (C or #) after the start, or, with
// ended_by_ring, at least one digit of a plain or A-started number. Codes
// after the end digit are ignored. Returns 0 (out zeroed) otherwise.
int ParseDtmfCallerId(const uint8_t* codes, uint32_t count, bool ended_by_ring, CallerId* out);

}  // namespace cardcore
