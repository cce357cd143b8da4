// USB audio blocks: sizes by line count and decoding into input_frames.
//
// A block holds 160 sample groups (20 ms at 8 kHz); the group layout depends
// on the card's line count:
//   lines  units  bytes  group (n = 0..159, at byte n * bytes / 160)
//     1     10     640   4 bytes; line 0 = big-endian int16 at bytes 0-1
//     2     10     640   4 bytes; line i = big-endian int16 at bytes 2i, 2i+1
//     4     20    1280   4 little-endian int16 for lines 3, 1, 2, 0
//     8     40    2560   8 little-endian int16 for lines 0, 2, 4, 6, 1, 3, 5, 7
//    16     40    2560   16 A-law codes, byte j for line
//                        13 12 15 14 5 4 7 6 10 11 8 9 1 0 3 2
// Other line counts have no block layout.
// Thread: the reader thread (and the tests).
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr uint32_t kUsbUnitBytes = 64;           // the library counts its buffer in these
inline constexpr uint32_t kUsbMaxBlockBytes = 2560;

// The block being read from each card, by card index: the reader thread's
// own (ForgetUsbCard clears its fill while the reader is stopped), outside
// the card records. A read that delivers less than a block leaves the rest in
// the library; the block is decoded once the later reads have completed it.
struct UsbBlockBuffer {
  uint8_t bytes[kUsbMaxBlockBytes] = {};
  uint16_t fill = 0;  // bytes received so far
};
extern UsbBlockBuffer g_usb_blocks[16];

// 64-byte units of one block for a card with `lines` lines; 0 when the line
// count has no block layout (such a card is not read).
uint32_t UsbBlockUnits(uint32_t lines);

// Decodes one block (UsbBlockUnits(lines) * 64 bytes at `block`) into the
// card's input_frames; false, and nothing written, for a line count without a
// layout or a card index above 15. A-law codes go through alaw_table.
bool DecodeUsbBlock(uint32_t card, uint32_t lines, const uint8_t* block);
// The same into a card record the caller already holds.
struct CardRecord;
bool DecodeUsbBlock(CardRecord& card, uint32_t lines, const uint8_t* block);

}  // namespace cardcore
