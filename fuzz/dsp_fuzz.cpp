// Arbitrary frames into the DTMF detector and the FSK decoder.
//
// Input: byte 0 = settings (cid_rcv_mode, block length 120/160, hook
// history), then records of one length byte (frame length = byte % 170, so
// over-long and empty frames occur too) followed by that many 16-bit samples.
// Both decoders must agree with the plain transcription at every frame;
// a disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "tests/dsp/dsp_reference.h"

namespace {

void Quiet(const char*, size_t, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cardcore::g_driver;
  if (size < 1) return 0;
  plat::SetConsoleSink(&Quiet, nullptr);
  const uint8_t settings = data[0];
  const int16_t ch = static_cast<int16_t>(settings & 0x80 ? 255 : 0);
  g_driver.config.cid_rcv_mode = settings & 1;
  g_driver.channel_table[ch].dtmf_block_len.store(settings & 2 ? 160 : 120);
  g_driver.channel_table[ch].hook_history.store(settings & 4 ? 1u : 0u);
  cardcore::DtmfInit(&g_driver.dtmf_state[ch]);
  cardcore::FskReset(static_cast<uint32_t>(ch));

  ref::Dtmf rd;
  ref::Fsk rf;
  ref::DtmfEnv env{g_driver.channel_table[ch].dtmf_block_len.load(), g_driver.channel_table[ch].hook_history.load(),
                   g_driver.config.cid_rcv_mode};

  size_t pos = 1;
  int16_t frame[170];
  uint8_t out[170];
  while (pos < size) {
    int len = data[pos++] % 170;
    if (len == 169) {  // a reset request between frames
      cardcore::FskRequestReset(static_cast<uint32_t>(ch));
      rf.Reset();
      continue;
    }
    int n = 0;
    while (n < len && pos + 1 < size) {
      uint16_t u = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
      frame[n++] = static_cast<int16_t>(u);
      pos += 2;
    }
    if (n < len) pos = size;
    uint8_t want_digit = 0xFF, d;
    uint8_t want_bytes[170];
    int want_count = 0;
    if (n <= 160) {
      for (int i = 0; i < n; ++i) {
        if (ref::DtmfStep(rd, env, frame[i], &d)) want_digit = d;
        if (ref::FskStep(rf, frame[i])) want_bytes[want_count++] = rf.byte;
      }
    }
    uint8_t got_digit = cardcore::DtmfDetect(ch, frame, static_cast<int16_t>(n));
    uint8_t got_count = cardcore::FskDecode(ch, frame, static_cast<int16_t>(n), out);
    if (got_digit != want_digit || got_count != want_count ||
        std::memcmp(out, want_bytes, static_cast<size_t>(want_count)) != 0)
      std::abort();
  }
  plat::SetConsoleSink(nullptr, nullptr);
  return 0;
}
