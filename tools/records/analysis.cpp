#include "tools/records/analysis.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <sndfile.h>

#include "core/dsp/tone_power.h"
#include "tools/records/line_replay.h"
#include "tools/records/record_reader.h"

namespace records {

namespace {

constexpr double kMinFramePower = 1e4;  // mean square, about -40 dBm0: quieter frames are silence
constexpr double kBandShare = 0.85;     // share of the frame's power in the FSK band
constexpr double kBandLow = 1050, kBandHigh = 2350;
constexpr double kMarkShare = 0.8;      // a mark frame: one tone holds this share
constexpr uint64_t kMinBurstRecords = 5;  // 100 ms
// A message's first byte comes out of the decoder after the seizure and the
// mark run, inside its burst, or just after a burst that GSM coding cut short.
constexpr uint64_t kMessageSlackRecords = 10;
// Power at one frequency as a share of the frame's power (1 for a pure tone there).
double ToneShare(const int16_t* x, double frequency, double frame_power) {
  return cardcore::ToneEnergy(x, kRecordSamples, frequency, kSampleRate) / frame_power;
}

struct FrameFsk {
  bool in_band = false;
  bool bell_mark = false, v23_mark = false;
};

FrameFsk MeasureFrame(const int16_t* x) {
  FrameFsk m;
  double power = 0;
  for (int i = 0; i < kRecordSamples; ++i) power += static_cast<double>(x[i]) * x[i];
  if (power / kRecordSamples < kMinFramePower) return m;
  double band = 0;  // the frame's 50 Hz bins inside the band
  for (double f = kBandLow; f <= kBandHigh; f += static_cast<double>(kSampleRate) / kRecordSamples) {
    band += ToneShare(x, f, power);
  }
  m.in_band = band > kBandShare;
  m.bell_mark = m.in_band && ToneShare(x, 1200, power) > kMarkShare;
  m.v23_mark = m.in_band && ToneShare(x, 1300, power) > kMarkShare;
  return m;
}

template <typename T>
void Keep(std::vector<T>& list, T&& item, uint64_t* dropped) {
  if (list.size() < kMaxEvents) list.push_back(std::move(item));
  else ++*dropped;
}

}  // namespace

const char* FskBurst::Standard() const {
  return bell_marks > v23_marks ? "Bell 202" : v23_marks > bell_marks ? "V.23" : "";
}

Analyser::Analyser() : replay_(std::make_unique<LineReplay>()) {}
Analyser::~Analyser() = default;

void Analyser::Bin(const int16_t* samples, bool on_hook, bool voice) {
  if (a_.timeline.empty() || a_.timeline.back().records >= a_.records_per_bin) {
    if (a_.timeline.size() == kMaxTimelineBins) {  // merge pairs: half the bins, twice as long
      for (size_t i = 0; i < kMaxTimelineBins / 2; ++i) {
        const TimelineBin& x = a_.timeline[2 * i];
        const TimelineBin& y = a_.timeline[2 * i + 1];
        a_.timeline[i] = TimelineBin{std::min(x.min, y.min), std::max(x.max, y.max), x.records + y.records,
                                     x.on_hook + y.on_hook, x.voice + y.voice};
      }
      a_.timeline.resize(kMaxTimelineBins / 2);
      a_.records_per_bin *= 2;
    }
    if (a_.timeline.empty() || a_.timeline.back().records >= a_.records_per_bin) a_.timeline.push_back({});
  }
  TimelineBin& b = a_.timeline.back();
  int16_t lo = samples[0], hi = samples[0];
  for (int i = 1; i < kRecordSamples; ++i) {
    lo = std::min(lo, samples[i]);
    hi = std::max(hi, samples[i]);
  }
  if (b.records == 0) {
    b.min = lo;
    b.max = hi;
  } else {
    b.min = std::min(b.min, lo);
    b.max = std::max(b.max, hi);
  }
  ++b.records;
  b.on_hook += on_hook;
  b.voice += voice;
}

void Analyser::CloseBurst() {
  if (current_.records >= kMinBurstRecords) Keep(a_.bursts, FskBurst(current_), &a_.events_dropped);
  current_ = FskBurst{};
}

void Analyser::Feed(const uint8_t* record, const int16_t* samples, bool decoded) {
  const uint64_t r = a_.records++;
  const uint8_t state = record[kGsmFrameBytes];
  const bool on_hook = state == kStateOnHook;
  a_.on_hook_records += on_hook;
  if (r > 0 && state != last_state_) ++a_.hook_changes;
  last_state_ = state;
  if (!decoded) ++a_.unmarked;

  const FrameFsk m = decoded ? MeasureFrame(samples) : FrameFsk{};
  if (m.in_band) {
    if (current_.records == 0) current_.first_record = r;
    ++current_.records;
    current_.bell_marks += m.bell_mark;
    current_.v23_marks += m.v23_mark;
  } else if (current_.records > 0) {
    CloseBurst();
  }

  LineReplay::Result step;
  replay_->Frame(samples, on_hook, &step);
  for (uint8_t code : step.digits) Keep(a_.digits, DtmfDigit{r, code, DtmfKey(code), on_hook}, &a_.events_dropped);
  if (!step.caller_id.empty()) {
    if (!message_open_) {
      message_open_ = true;
      message_kept_ = a_.messages.size() < kMaxEvents;
      if (message_kept_) a_.messages.push_back(CallerIdMessage{r, {}, -1});
      else ++a_.events_dropped;
    }
    if (message_kept_) {
      auto& bytes = a_.messages.back().bytes;
      bytes.insert(bytes.end(), step.caller_id.begin(), step.caller_id.end());
    }
  }
  if (step.message_ended) message_open_ = false;
  Bin(samples, on_hook, step.voice);
}

const Analysis& Analyser::Finish() {
  if (current_.records > 0) CloseBurst();
  message_open_ = false;
  // Each message belongs to the burst it was decoded in.
  for (CallerIdMessage& msg : a_.messages) {
    for (size_t b = 0; b < a_.bursts.size(); ++b) {
      const FskBurst& burst = a_.bursts[b];
      if (msg.record >= burst.first_record &&
          msg.record < burst.first_record + burst.records + kMessageSlackRecords) {
        msg.burst = static_cast<int>(b);
        break;
      }
    }
  }
  return a_;
}

bool AnalyseRecordFile(const std::string& path, Analysis* out, size_t* partial_tail, std::string* error) {
  auto reader = std::make_unique<RecordReader>();
  if (!reader->Open(path)) {
    if (error) *error = reader->error();
    return false;
  }
  const std::unique_ptr<cardcore::FrameDecoder> decoder = cardcore::MakeFrameDecoder();
  if (decoder == nullptr) {
    if (error) *error = "out of memory for the frame decoder";
    return false;
  }
  Analyser analyser;
  uint8_t record[kRecordBytes];
  int16_t pcm[kRecordSamples];
  while (reader->Next(record)) {
    const bool decoded = decoder->decode(record, pcm);  // silence when it is refused
    analyser.Feed(record, pcm, decoded);
  }
  if (!reader->error().empty()) {
    if (error) *error = reader->error();
    return false;
  }
  if (partial_tail) *partial_tail = reader->partial_tail();
  *out = analyser.Finish();
  return true;
}

bool AnalyseWavFile(const std::string& path, uint64_t on_hook_ms, Analysis* out, std::string* error) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    if (error) *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || info.samplerate != kSampleRate || info.channels != 1) {
    sf_close(f);
    if (error) *error = path + ": not an 8 kHz mono WAV recording";
    return false;
  }
  Analyser analyser;
  uint8_t record[kRecordBytes] = {};
  int16_t pcm[kRecordSamples];
  const uint64_t on_hook_records = on_hook_ms / kRecordMs;
  for (uint64_t r = 0;; ++r) {
    const sf_count_t got = sf_read_short(f, pcm, kRecordSamples);
    if (got <= 0) break;
    for (sf_count_t i = got; i < kRecordSamples; ++i) pcm[i] = 0;
    record[kGsmFrameBytes] = r < on_hook_records ? kStateOnHook : kStateOffHook;
    analyser.Feed(record, pcm, true);
    if (got < kRecordSamples) break;
  }
  sf_close(f);
  *out = analyser.Finish();
  return true;
}

}  // namespace records
