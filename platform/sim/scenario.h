// Scenario model of the card simulator and its reader (TOML, see SCENARIOS.md).
//
// A Scenario is built once, on the first device open of a bridge library, and
// is read-only afterwards: any thread may read it without a lock.
#ifndef PLAT_SIM_SCENARIO_H
#define PLAT_SIM_SCENARIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::sim {

enum class Bus { kPci, kUsb };
enum class Family { kOlder, kNewer, kUsb };
enum class DcState { kOnHook, kOffHook, kOpen };

inline constexpr double kOnHookVolts = 48.0;
inline constexpr double kOffHookVolts = 8.0;
inline constexpr uint64_t kForever = UINT64_MAX;

// Events may repeat: `times` occurrences, one every `every_ms` (samples for
// audio sources), the first at the event's own time. Repetitions are not
// expanded: the line model works out which occurrence is in force.

// A change of the line's DC condition from at_ms on.
struct DcChange {
  double at_ms = 0;
  bool sets_state = false;
  double volts = 0;  // magnitude, with sets_state
  bool sets_polarity = false;
  bool reversed = false;  // with sets_polarity
  double every_ms = 0;
  uint32_t times = 1;
};

// A train of `count` ringing bursts (`on_ms` of ringing, then `off_ms`
// quiet), the train repeated `times` times.
struct RingBurst {
  double start_ms = 0, on_ms = 0, off_ms = 0;
  uint32_t count = 1;
  double every_ms = 0;
  uint32_t times = 1;
  double volts_rms = 75.0;
  double frequency = 25.0;
};

// DTMF keys, made as they play: per occurrence keys[occurrence % size].
struct DtmfPlan {
  std::vector<std::string> keys;
  double scale = 1.0;               // frequency factor (offset_pct)
  double peak_low = 0, peak_high = 0;
  uint32_t on = 0, off = 0;         // samples per key and gap
};

// FSK caller-ID messages, modulated as they play: per occurrence
// messages[occurrence % size], framed as signals::FskBits frames them.
struct FskPlan {
  std::vector<std::vector<uint8_t>> messages;
  uint32_t seizure_bits = 0, mark_bits = 0, trailing_bits = 0;
  double peak = 0, w_mark = 0, w_space = 0;  // radians per sample
  // Samples of occurrence k's signal.
  uint64_t Length(uint64_t k) const;
  // Bit b of occurrence k's bit stream (1 past its end).
  uint8_t Bit(uint64_t k, uint64_t b) const;
};

// One audio source of a line, over the sample indices [start, end) of its
// first occurrence; occurrence k covers [start + k * every, end + k * every),
// and nothing plays from `cut` on.
struct AudioSource {
  enum Kind { kTone, kNoise, kSamples, kDtmf, kFsk } kind = kTone;
  uint64_t start = 0, end = kForever;
  uint64_t every = 0;              // samples, with times > 1
  uint32_t times = 1;
  uint64_t cut = kForever;
  double frequency = 0, peak = 0;  // kTone
  double rms = 0;                  // kNoise
  uint64_t seed = 0;               // kNoise
  std::shared_ptr<const std::vector<int16_t>> samples;  // kSamples
  bool loop = false;                                     // kSamples
  std::shared_ptr<const DtmfPlan> dtmf;                  // kDtmf
  std::shared_ptr<const FskPlan> fsk;                    // kFsk
  // One past the last sample any occurrence plays.
  uint64_t LastEnd() const;
};

struct LineSetup {
  double volts = kOnHookVolts;  // DC magnitude at time 0
  bool reversed = false;        // polarity at time 0
  std::vector<DcChange> dc;     // sorted by at_ms
  std::vector<RingBurst> rings; // sorted by start, no two bursts overlapping
  std::vector<AudioSource> audio;  // sorted by start
};

struct Fault {
  enum Kind { kStall, kBadFrame, kReadFail, kShortRead } kind = kStall;
  double at_ms = 0;
  int count = 1;
  double every_ms = 20;
  uint32_t bytes = 64;
};

struct CardSetup {
  Bus bus = Bus::kPci;
  Family family = Family::kNewer;
  int lines = 16;
  std::string id_text;  // newer PCI
  uint8_t id_byte = 0;  // PCI
  char id_family = '9'; // USB
  int id_lines = 16;    // USB
  double id_delay_ms = 2;
  bool id_missing = false;
  int upload_blocks = 32;
  LineSetup line[16];
  std::vector<Fault> faults;
};

struct Scenario {
  double speed = 1.0;
  uint64_t seed = 1;
  std::vector<CardSetup> cards;  // both buses, file order
};

// What a scenario may ask for; beyond these the reader refuses it with the
// reason, so that a scenario never takes the simulator's memory or time.
inline constexpr size_t kMaxScenarioBytes = 64u << 20;         // the file
inline constexpr int64_t kMaxRepetitions = 100000;               // `times` of one event
inline constexpr size_t kMaxKeysPerEvent = 1000;                // DTMF keys of one occurrence
inline constexpr uint64_t kMaxStoredAudioSamples = 30ull * 60 * 8000;  // sound files and speech, all lines
inline constexpr uint64_t kMaxRingBurstsPerLine = 1000000;

// Reads and checks a scenario file. On failure returns false and sets *error
// to "FILE:LINE:COLUMN: REASON". Malformed text (bytes that are not ASCII
// outside comments, invalid UTF-8 in comments, control characters) is refused
// before the TOML library sees it.
bool LoadScenario(const std::string& path, Scenario* out, std::string* error);
// The same for a scenario held in memory; `path` names it in errors and
// anchors relative sound-file paths.
bool LoadScenarioText(const std::string& text, const std::string& path, Scenario* out, std::string* error);
bool LoadScenario(const std::string& path, Scenario* out, std::string* error);

// Reads the file named by CARDCORE_SIM and keeps the cards of one bus. No
// variable (or an empty one): an empty scenario. An error gives an empty
// scenario too and is kept for ScenarioError (nothing is printed: the library
// hands the line to the core through its status call, and the application
// shows it where it fits).
Scenario LoadScenarioForBus(Bus bus);
// "scenario FILE:LINE:COLUMN: REASON" (or "scenario FILE: REASON") after a
// failed LoadScenarioForBus, else nullptr.
const char* ScenarioError();

}  // namespace plat::sim

#endif
