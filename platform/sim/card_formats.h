// The cards' own data formats, built from the card's side: block layouts of
// both PCI families, USB audio blocks and records, and the wiring of lines to
// converter positions.
//
// Pure functions on caller buffers; any thread.
#ifndef PLAT_SIM_CARD_FORMATS_H
#define PLAT_SIM_CARD_FORMATS_H

#include <cstddef>
#include <cstdint>

namespace plat::sim {

using LineSamples = int16_t[160];  // one line's 20 ms of audio

// Wiring of converter positions to lines: entry p is the line measured at
// position p. nullptr means position p measures line p.
const uint8_t* OlderWiring(uint8_t id_byte);  // by identification byte
const uint8_t* NewerWiring(int lines);        // 4: direct, 8: like older 8-line, 16: own
const uint8_t* UsbWiring(int lines);          // 16: own, others direct
inline int WiredLine(const uint8_t* wiring, int position) {
  return wiring ? wiring[position] : position;
}

// Newer PCI family. readings[j][p] = j-th reading (of 5) of position p.
size_t NewerBlockBytes(int lines);  // 4: 1308, 8: 2608, 16: 5200
void EncodeNewerBlock(int lines, const LineSamples* samples, const uint8_t (*readings)[16],
                      bool badly_framed, uint8_t* out);

// Older PCI family: the 2560-byte A-law area, byte 16n + k = sample n of line k.
inline constexpr size_t kOlderAreaBytes = 2560;
void EncodeOlderArea(int lines, const LineSamples* samples, uint8_t* out);

// USB audio block and records.
size_t UsbBlockBytes(int lines);  // 1, 2: 640; 4: 1280; 8, 16: 2560; other: 0
void EncodeUsbBlock(int lines, const LineSamples* samples, uint8_t* out);
// Identification record: 'C', 0, family, 0, tens, units, 0, 0.
void UsbIdRecord(char family, int announced_lines, uint8_t* out8);
// Reading records of one reading per position (by_position[p]); returns how
// many 8-byte records were written to out (1, or 2 for 16 lines).
int UsbReadingRecords(int lines, const uint8_t* by_position, uint8_t (*out)[8]);

}  // namespace plat::sim

#endif
