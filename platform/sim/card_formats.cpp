#include "platform/sim/card_formats.h"

#include <bit>
#include <cstring>

#include "platform/signals/signals.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat::sim {
namespace {

// Converter positions 0..15 -> line, as the boards are wired.
constexpr uint8_t kWiring8[16] = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
constexpr uint8_t kWiring16[16] = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
constexpr uint8_t kWiring16b[16] = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};
constexpr uint8_t kWiringUsb16[16] = {10, 6, 2, 14, 0, 12, 4, 8, 7, 9, 13, 3, 15, 1, 11, 5};

// Word order of one sample group in newer-family blocks and USB blocks.
constexpr uint8_t kNewer4Order[4] = {1, 3, 0, 2};
constexpr uint8_t kNewer8Order[8] = {1, 3, 5, 7, 0, 2, 4, 6};
constexpr uint8_t kNewer16Order[16] = {1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6, 10, 14};
constexpr uint8_t kUsb4Order[4] = {3, 1, 2, 0};
constexpr uint8_t kUsb8Order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr uint8_t kUsb16Order[16] = {13, 12, 15, 14, 5, 4, 7, 6, 10, 11, 8, 9, 1, 0, 3, 2};

void PutLe16(uint8_t* p, int16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);  // the sample's own bytes: one store
  } else {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
  }
}

void PutBe16(uint8_t* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u >> 8);
  p[1] = static_cast<uint8_t>(u & 0xFF);
}

// The sample words of chunk j of a 16-line newer block: word w of group m is
// sample 32j + m of line kNewer16Order[w].
void PutNewer16Samples(const LineSamples* samples, int j, uint8_t* chunk) {
#if defined(__SSE2__)
  // x86 is little-endian: each 8 x 8 tile of lines by samples is transposed
  // into 8 groups' halves (lines 8h .. 8h+7) and stored as it is.
  for (int h = 0; h < 2; ++h) {
    for (int g = 0; g < 4; ++g) {
      __m128i r[8], a[8], b[8];
      for (int q = 0; q < 8; ++q)
        r[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples[kNewer16Order[8 * h + q]] + 32 * j + 8 * g));
      for (int q = 0; q < 4; ++q) {
        a[2 * q] = _mm_unpacklo_epi16(r[2 * q], r[2 * q + 1]);
        a[2 * q + 1] = _mm_unpackhi_epi16(r[2 * q], r[2 * q + 1]);
      }
      for (int q = 0; q < 2; ++q) {
        b[4 * q] = _mm_unpacklo_epi32(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm_unpackhi_epi32(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm_unpacklo_epi32(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm_unpackhi_epi32(a[4 * q + 1], a[4 * q + 3]);
      }
      for (int p = 0; p < 4; ++p) {
        uint8_t* dst = chunk + 32 * (8 * g + 2 * p) + 16 * h;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(b[p], b[p + 4]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpackhi_epi64(b[p], b[p + 4]));
      }
    }
  }
#else
  // walked line by line so that each line's samples are read in order
  for (int w = 0; w < 16; ++w) {
    const int16_t* line = samples[kNewer16Order[w]] + 32 * j;
    for (int m = 0; m < 32; ++m) PutLe16(chunk + 32 * m + 2 * w, line[m]);
  }
#endif
}

}  // namespace

const uint8_t* OlderWiring(uint8_t id) {
  switch (id) {
    case 0x23: case 0x43: case 0x81: case 0x83:  // 8 lines
    case 0x25: case 0x45: case 0x85:             // 4 lines
      return kWiring8;
    case 0x24: case 0x44: case 0x84:
      return kWiring16;
    case 0x82:
      return kWiring16b;
    default:
      return nullptr;
  }
}

const uint8_t* NewerWiring(int lines) {
  return lines == 8 ? kWiring8 : lines == 16 ? kWiring16 : nullptr;
}

const uint8_t* UsbWiring(int lines) { return lines == 16 ? kWiringUsb16 : nullptr; }

size_t NewerBlockBytes(int lines) {
  return lines == 16 ? 5200 : static_cast<size_t>(325 * lines + 8);
}

void EncodeNewerBlock(int lines, const LineSamples* samples, const uint8_t (*readings)[16],
                      bool bad, uint8_t* out) {
  if (lines == 16) {
    for (int j = 0; j < 5; ++j) {
      uint8_t* chunk = out + 1040 * j;
      PutNewer16Samples(samples, j, chunk);
      uint8_t* status = chunk + 1024;
      std::memcpy(status, readings[j], 16);
      // framing marks ride on bit 0 of the first two readings
      status[0] = static_cast<uint8_t>(status[0] & 0xFE);
      status[1] = static_cast<uint8_t>(status[1] | 0x01);
      if (bad && j == 2) status[0] |= 0x01;
    }
    return;
  }
  const uint8_t* order = lines == 8 ? kNewer8Order : kNewer4Order;
  for (int w = 0; w < lines; ++w) {
    const int16_t* line = samples[order[w]];
    for (int n = 0; n < 160; ++n) PutLe16(out + 2 * (lines * n + w), line[n]);
  }
  uint8_t* groups = out + 320 * lines;
  for (int j = 0; j < 5; ++j) std::memcpy(groups + j * lines, readings[j], static_cast<size_t>(lines));
  uint8_t* trailer = out + 325 * lines;
  std::memset(trailer, 0, 8);
  trailer[0] = 0x55;
  trailer[1] = bad ? 0xAB : 0xAA;
}

void EncodeOlderArea(int lines, const LineSamples* samples, uint8_t* out) {
  uint8_t codes[160];
  for (int k = 0; k < 16; ++k) {
    if (k < lines)
      plat::signals::AlawEncode(samples[k], codes, 160);
    else
      std::memset(codes, plat::signals::kAlawSilence, sizeof codes);
    for (int n = 0; n < 160; ++n) out[16 * n + k] = codes[n];
  }
}

size_t UsbBlockBytes(int lines) {
  switch (lines) {
    case 1: case 2: return 640;
    case 4: return 1280;
    case 8: case 16: return 2560;
    default: return 0;
  }
}

void EncodeUsbBlock(int lines, const LineSamples* samples, uint8_t* out) {
  for (int n = 0; n < 160; ++n) {
    switch (lines) {
      case 1:
        PutBe16(out + 4 * n, samples[0][n]);
        out[4 * n + 2] = out[4 * n + 3] = 0;
        break;
      case 2:
        PutBe16(out + 4 * n, samples[0][n]);
        PutBe16(out + 4 * n + 2, samples[1][n]);
        break;
      case 4:
        for (int w = 0; w < 4; ++w) PutLe16(out + 8 * n + 2 * w, samples[kUsb4Order[w]][n]);
        break;
      case 8:
        for (int w = 0; w < 8; ++w) PutLe16(out + 16 * n + 2 * w, samples[kUsb8Order[w]][n]);
        break;
      case 16:
        break;  // below, line by line
      default:
        return;
    }
  }
  if (lines == 16) {
    uint8_t codes[160];
    for (int j = 0; j < 16; ++j) {
      plat::signals::AlawEncode(samples[kUsb16Order[j]], codes, 160);
      for (int n = 0; n < 160; ++n) out[16 * n + j] = codes[n];
    }
  }
}

void UsbIdRecord(char family, int announced, uint8_t* out) {
  std::memset(out, 0, 8);
  out[0] = 'C';
  out[2] = static_cast<uint8_t>(family);
  out[4] = static_cast<uint8_t>('0' + (announced / 10) % 10);
  out[5] = static_cast<uint8_t>('0' + announced % 10);
}

int UsbReadingRecords(int lines, const uint8_t* pos, uint8_t (*out)[8]) {
  std::memset(out[0], 0, 8);
  switch (lines) {
    case 1:
    case 2:
      out[0][0] = 1;  // non-zero: the record carries readings
      out[0][1] = pos[0];
      out[0][2] = lines == 2 ? pos[1] : 0;
      return 1;
    case 4:
      for (int b = 0; b < 4; ++b) out[0][b] = pos[3 - b];
      return 1;
    case 8:
      std::memcpy(out[0], pos, 8);
      return 1;
    case 16:
      std::memcpy(out[0], pos, 8);
      std::memcpy(out[1], pos + 8, 8);
      out[0][0] = static_cast<uint8_t>(out[0][0] & 0xFE);  // first half
      out[1][0] = static_cast<uint8_t>(out[1][0] | 0x01);  // second half
      return 2;
    default:
      return 0;
  }
}

}  // namespace plat::sim
