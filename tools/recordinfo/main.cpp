// recordinfo: what a record file holds. Counts its 34-byte records, sums the
// time the line spent on-hook and off-hook (the state byte of each record),
// and finds the caller-ID signal in the recorded audio: every GSM 06.10 frame
// is decoded and its spectrum measured; a run of frames whose power lies
// almost all in the FSK band (between the mark and space tones of Bell 202,
// 1200/2200 Hz, and V.23, 1300/2100 Hz) is listed as an FSK burst with its
// start time and length. The mark run before the data tells the two apart.
//
// Usage: recordinfo FILE   (a DOS path such as c:\1.gsm is mapped as the tools map it)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/record/record_format.h"
#include "platform/files.h"

namespace {

using cardcore::kRecordSeconds;
constexpr size_t kRecordSize = cardcore::kRecordFrameSize;
constexpr int kFrameSamples = static_cast<int>(cardcore::kCodecFrameSamples);
constexpr double kSampleRate = 8000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMinFramePower = 1e4;  // mean square, about -40 dBm0: quieter frames are silence
constexpr double kBandShare = 0.85;     // share of the frame's power in the FSK band
constexpr double kBandLow = 1050, kBandHigh = 2350;
constexpr double kMarkShare = 0.8;      // a mark frame: one tone holds this share
constexpr size_t kMinBurstFrames = 5;   // 100 ms

// Power at one frequency as a share of the frame's power (1 for a pure tone there).
double ToneShare(const int16_t* x, double frequency, double frame_power) {
  const double w = 2.0 * kPi * frequency / kSampleRate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < kFrameSamples; ++i) {
    const double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double mag2 = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * mag2 / (kFrameSamples * frame_power);
}

struct FrameFsk {
  bool in_band = false;
  bool bell_mark = false, v23_mark = false;
};

FrameFsk MeasureFrame(const int16_t* x) {
  FrameFsk m;
  double power = 0;
  for (int i = 0; i < kFrameSamples; ++i) power += static_cast<double>(x[i]) * x[i];
  if (power / kFrameSamples < kMinFramePower) return m;
  // The frame's 50 Hz bins inside the band.
  double band = 0;
  for (double f = kBandLow; f <= kBandHigh; f += kSampleRate / kFrameSamples) band += ToneShare(x, f, power);
  m.in_band = band > kBandShare;
  m.bell_mark = m.in_band && ToneShare(x, 1200, power) > kMarkShare;
  m.v23_mark = m.in_band && ToneShare(x, 1300, power) > kMarkShare;
  return m;
}

struct Burst {
  size_t first = 0, frames = 0;
  size_t bell = 0, v23 = 0;  // mark frames of each standard
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recordinfo FILE\n");
    return 2;
  }
  const plat::FileHandle f = plat::OpenFileForRead(argv[1]);
  if (f == plat::kInvalidFile) {
    std::fprintf(stderr, "recordinfo: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (size_t n; (n = plat::ReadFile(f, chunk, sizeof(chunk))) > 0;) data.insert(data.end(), chunk, chunk + n);
  plat::CloseFile(f);

  const size_t records = data.size() / kRecordSize;
  std::printf("%s: %zu records of %zu bytes = %.2f s", argv[1], records, kRecordSize,
              static_cast<double>(records) * kRecordSeconds);
  if (data.size() % kRecordSize != 0) std::printf(" (+%zu stray bytes)", data.size() % kRecordSize);
  std::printf("\n");

  size_t on_hook = 0, changes = 0, bad_frames = 0;
  std::vector<Burst> bursts;
  Burst current;
  const std::unique_ptr<cardcore::FrameDecoder> decoder = cardcore::MakeFrameDecoder();
  if (decoder == nullptr) {
    std::fprintf(stderr, "recordinfo: out of memory for the frame decoder\n");
    return 1;
  }
  int16_t pcm[kFrameSamples];
  uint8_t previous_state = 0;
  for (size_t r = 0; r < records; ++r) {
    const cardcore::RecordView rec = cardcore::ParseRecord(&data[r * kRecordSize]);
    on_hook += rec.on_hook;
    if (r > 0 && rec.state != previous_state) ++changes;
    previous_state = rec.state;
    FrameFsk m;
    if (!decoder->decode(rec.frame, pcm)) ++bad_frames;
    else m = MeasureFrame(pcm);
    if (m.in_band) {
      if (current.frames == 0) current = Burst{r, 0, 0, 0};
      ++current.frames;
      current.bell += m.bell_mark;
      current.v23 += m.v23_mark;
    } else if (current.frames > 0) {
      if (current.frames >= kMinBurstFrames) bursts.push_back(current);
      current.frames = 0;
    }
  }
  if (current.frames >= kMinBurstFrames) bursts.push_back(current);

  std::printf("line on-hook %.2f s, off-hook %.2f s, %zu hook changes\n",
              static_cast<double>(on_hook) * kRecordSeconds,
              static_cast<double>(records - on_hook) * kRecordSeconds, changes);
  if (bad_frames) std::printf("%zu records hold no valid GSM 06.10 frame\n", bad_frames);
  for (const Burst& b : bursts) {
    std::printf("caller-ID FSK signal at %6.2f s, %.2f s long (%s)\n",
                static_cast<double>(b.first) * kRecordSeconds,
                static_cast<double>(b.frames) * kRecordSeconds,
                b.bell > b.v23 ? "Bell 202 tones" : b.v23 > b.bell ? "V.23 tones" : "no mark tone seen");
  }
  if (bursts.empty()) std::printf("no caller-ID FSK signal in the audio\n");
  return 0;
}
