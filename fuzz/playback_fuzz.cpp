// Plays arbitrary bytes as a record file through the audio monitor's frame
// maker and checks every frame against an independent decode of the same
// records: each whole 34-byte record makes one frame of its GSM 06.10 decode
// (after the gain control when it is on) in both stereo halves, the short
// read at the end makes one more frame and closes the file, and what follows
// is silence or the live channel.
//
// Input: byte 0 bits 0-1 gain-control passes (agc_mode), bit 2 a live channel
// is selected; the rest is the record file.
#include <gsm.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cardcore/cardcore.h"
#include "core/audio/audio_objects.h"
#include "core/dsp/agc.h"
#include "core/record/record_format.h"
#include "core/state/driver_state.h"
#include "platform/files.h"

namespace {

using cardcore::g_driver;

constexpr size_t kRecord = 34;
constexpr size_t kMaxRecords = 400;

std::string TempPath(const char* what) {
  return "/tmp/cardcore_playback_fuzz_" + std::to_string(getpid()) + "_" + what;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// One frame from MakeFrame must equal the expected samples in both halves.
void ExpectFrame(const cardcore::CLineData& d, const int16_t* samples) {
  for (uint32_t i = 0; i < cardcore::kAudioPairs; ++i) {
    const uint32_t s = samples ? static_cast<uint16_t>(samples[i]) : 0;
    Check(d.pairs[i] == (s | (s << 16)));
  }
}

gsm g_reference = nullptr;

void FreshDecoders() {
  delete g_driver.playback_decoder;
  if (g_reference) gsm_destroy(g_reference);
  g_driver.playback_decoder = cardcore::MakeFrameDecoder().release();
  g_reference = gsm_create();
  Check(g_driver.playback_decoder && g_reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const uint8_t* file = data + 1;
  size_t file_size = size - 1;
  if (file_size > kMaxRecords * kRecord) file_size = kMaxRecords * kRecord;

  g_driver.config.agc_mode = options & 3;
  const bool live = (options & 4) != 0;
  g_driver.audio_monitor_channel.store(live ? 0u : cardcore::kNoMonitorChannel);
  // A recognisable live frame, to tell it from playback and from silence.
  for (uint32_t i = 0; i < cardcore::kAudioPairs; ++i) g_driver.monitor_frame[i].store(0x00010001u * (i + 1));
  FreshDecoders();

  // The frame maker keeps the last record it read; a one-record file first
  // makes that known: a frame of digital silence in GSM form.
  uint8_t record[kRecord] = {0xD8};
  const std::string prime = TempPath("prime"), path = TempPath("file");
  Check(WriteFile(prime, record, kRecord));
  Check(WriteFile(path, file, file_size));
  cardcore::CLineData d;
  Check(PlayRecordFile(prime.c_str()) == 1);
  cardcore::MakeFrame(&d);
  cardcore::MakeFrame(&d);  // the short read that ends it
  Check(g_driver.playback_handle.load() < 0);
  FreshDecoders();

  Check(PlayRecordFile(path.c_str()) == 1);
  size_t pos = 0;
  for (;;) {
    const size_t n = file_size - pos < kRecord ? file_size - pos : kRecord;
    std::memcpy(record, file + pos, n);  // a short read keeps the rest of the previous record
    pos += n;
    int16_t want[cardcore::kFrameSamples] = {};
    gsm_decode(g_reference, record, want);  // a frame without the GSM signature stays silent
    cardcore::AgcState agc = g_driver.playback_agc;
    for (uint32_t k = 0; k < g_driver.config.agc_mode; ++k) cardcore::AgcProcess(&agc, want, cardcore::kFrameSamples);

    cardcore::MakeFrame(&d);
    const bool whole = n == kRecord;
    // The frame decoded from the read that ended the file is silent unless
    // a live channel is selected.
    ExpectFrame(d, whole || live ? want : nullptr);
    if (!whole) break;
    Check(g_driver.playback_handle.load() >= 0);
  }
  Check(g_driver.playback_handle.load() < 0);  // closed at the end
  Check(pos == file_size);

  // Afterwards: the live channel, or silence.
  cardcore::MakeFrame(&d);
  for (uint32_t i = 0; i < cardcore::kAudioPairs; ++i) Check(d.pairs[i] == (live ? 0x00010001u * (i + 1) : 0u));
  std::remove(prime.c_str());
  std::remove(path.c_str());
  return 0;
}
