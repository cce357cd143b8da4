// What a recording carried, found in one pass over its records.
//
// - line state: time on-hook and off-hook, hook changes (the state byte);
// - FSK bursts: runs of frames whose decoded audio has almost all its power
//   in the caller-ID band (between the mark and space tones of Bell 202,
//   1200/2200 Hz, and V.23, 1300/2100 Hz), told apart by the mark tone;
// - caller-ID messages and DTMF digits, by the core's own FSK decoder and
//   DTMF detector run over the decoded audio with the pipeline's gains and
//   thresholds (see line_replay.h); a burst no message came out of is one
//   the GSM coding damaged beyond decoding (after GSM 06.10 coding about one
//   bit in twenty of 1200-baud FSK is wrong, whatever its level);
// - a timeline for the picture: per time bin the sample envelope, the
//   on-hook share and the voice share, in a bounded number of bins (bins are
//   merged in pairs as the recording grows), so memory stays flat however
//   long the file is.
//
// Thread: one analysis belongs to one thread. Only one analysis may run in
// a process at a time (the core's detector states are process-wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace records {

class LineReplay;

struct FskBurst {
  uint64_t first_record = 0;
  uint64_t records = 0;
  uint64_t bell_marks = 0, v23_marks = 0;   // frames whose mark tone was one standard's
  const char* Standard() const;             // "Bell 202", "V.23" or "" when no mark tone was seen
};

// One caller-ID message out of the core's FSK decoder.
struct CallerIdMessage {
  uint64_t record = 0;          // the record in which its first byte was decoded
  std::vector<uint8_t> bytes;   // from the message-type byte on, as the pipeline collects them
  int burst = -1;               // index into bursts, -1 when it lies in none
};

struct DtmfDigit {
  uint64_t record = 0;  // the record in which the detector reported it
  uint8_t code = 0;     // the detector's code (0..15)
  char key = '?';       // 0-9, A-D, *, #
  bool on_hook = false; // the line was on-hook (caller-ID digits) or off-hook (dialled)
};

struct TimelineBin {
  int16_t min = 0, max = 0;     // sample envelope
  uint32_t records = 0;
  uint32_t on_hook = 0;         // records whose state byte says on-hook
  uint32_t voice = 0;           // records whose voice level is above the pipeline's threshold
};

struct Analysis {
  uint64_t records = 0;
  uint64_t on_hook_records = 0;
  uint64_t hook_changes = 0;
  uint64_t unmarked = 0;        // records without a decodable frame
  std::vector<FskBurst> bursts;
  std::vector<CallerIdMessage> messages;
  std::vector<DtmfDigit> digits;
  uint64_t events_dropped = 0;  // bursts, messages or digits beyond the kept maximum
  uint32_t records_per_bin = 1;
  std::vector<TimelineBin> timeline;
};

inline constexpr size_t kMaxTimelineBins = 4096;
inline constexpr size_t kMaxEvents = 10000;   // per list

class Analyser {
 public:
  Analyser();
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // One record: its 34 bytes and the decoded samples (silence when the frame
  // could not be decoded; `decoded` false then).
  void Feed(const uint8_t* record, const int16_t* samples, bool decoded);
  // Ends the pass (closes a burst or message still open) and gives the result.
  const Analysis& Finish();

 private:
  void Bin(const int16_t* samples, bool on_hook, bool voice);
  void CloseBurst();
  Analysis a_;
  FskBurst current_;
  uint8_t last_state_ = 0;
  bool message_open_ = false;   // caller-ID bytes are being collected
  bool message_kept_ = false;   // ... into a_.messages.back()
  std::unique_ptr<LineReplay> replay_;
};

// Reads and analyses a whole file. False with the reader's reason.
bool AnalyseRecordFile(const std::string& path, Analysis* out, size_t* partial_tail, std::string* error);

// Analyses a WAV recording (8 kHz mono, as the converter writes them): the
// same pass over its samples, 20 ms at a time. A WAV file has no line-state
// bytes; the line counts as on-hook for its first `on_hook_ms` and off-hook
// after (what the call log says of the call). False with the reason.
bool AnalyseWavFile(const std::string& path, uint64_t on_hook_ms, Analysis* out, std::string* error);

}  // namespace records
